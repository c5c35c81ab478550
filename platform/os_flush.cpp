// The disk flush. The upper layers flush after every change of a record; the
// systems they were written for did that with a machine-wide disk reset. Here
// a machine-wide sync() would stall every other program on the machine (and
// every register's writes on a network drive) behind our few pages, so only
// the files written through this layer since the last flush are put on disk,
// with fdatasync (the data and the length, not the access times).
//
// Files written and then closed must not escape the next flush. A written
// handle closed while flushes are not deferred is synced at the close: its
// data would have been synced by the next flush anyway, the upper layers
// flush after every change so the handle is rarely still marked written when
// it is closed, and nothing has to be remembered about a file we no longer
// hold. While flushes are deferred (bulk loads) syncing at every close would
// defeat the deferral, so the descriptor is kept open, with every lock on it
// dropped so that other openers see the file as closed, until the deferral
// ends; past a cap of kept descriptors the close syncs at once after all.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fault_points.h"
#include "platform/flush_bookkeeping.h"
#include "platform/handle_table.h"
#include "platform/os_files.h"

namespace {

constexpr std::size_t max_kept_descriptors = 256;

bool deferred = false;
std::vector<int> kept_descriptors;  // closed handles awaiting the deferred flush

void sync_data(int fd) {
  int rc;
  do rc = fdatasync(fd);
  while (rc != 0 && errno == EINTR);
}

bool drop_all_locks(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of every possible offset
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void flush_everything() {
  for_each_handle([](OsHandle& entry) {
    if (entry.written) {
      sync_data(entry.fd);
      entry.written = false;
    }
  });
  for (int fd : kept_descriptors) {
    sync_data(fd);
    close(fd);
  }
  kept_descriptors.clear();
}

}  // namespace

void os_flush_written_files() {
  if (fault_point(FaultOperation::flush) != FaultOutcome::none) return;  // nothing flushed
  if (deferred) return;
  flush_everything();
}

void os_set_flush_deferred(bool defer) {
  if (deferred && !defer) {
    deferred = false;
    flush_everything();
    return;
  }
  deferred = defer;
}

bool keep_for_deferred_flush(int fd) {
  if (deferred && kept_descriptors.size() < max_kept_descriptors && drop_all_locks(fd)) {
    kept_descriptors.push_back(fd);
    return true;
  }
  sync_data(fd);
  return false;
}

int os_files_awaiting_flush() {
  int count = static_cast<int>(kept_descriptors.size());
  for_each_handle([&count](OsHandle& entry) {
    if (entry.written) ++count;
  });
  return count;
}
