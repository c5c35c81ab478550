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
// ends. One kept descriptor per file is enough, as fdatasync puts on disk
// everything written to the file through any descriptor: the file layer
// closes and reopens a file every time it grows, and keeping each of those
// descriptors would soon fill the cap (and then sync at every growth). A
// written file closed while one of its descriptors is kept is just closed;
// the kept descriptor also holds the file's inode, so no other file can come
// to look the same. Only past a cap of distinct kept files does a close sync
// at once after all, so that a deferral cannot use up the descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fault_points.h"
#include "platform/flush_bookkeeping.h"
#include "platform/posix/deferred_flush.h"
#include "platform/posix/handle_table.h"
#include "platform/os_files.h"

namespace {

constexpr std::size_t max_kept_files = 256;

struct KeptFile {
  int fd;
  dev_t device;
  ino_t inode;
};

bool deferred = false;
std::vector<KeptFile> kept_files;  // closed handles awaiting the deferred flush
int data_syncs = 0;

void sync_data(int fd) {
  ++data_syncs;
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
  for (const KeptFile& kept : kept_files) {
    sync_data(kept.fd);
    close(kept.fd);
  }
  kept_files.clear();
}

bool already_kept(const struct stat& st) {
  for (const KeptFile& kept : kept_files)
    if (kept.device == st.st_dev && kept.inode == st.st_ino) return true;
  return false;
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
  if (deferred) {
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      if (already_kept(st)) return false;  // the caller closes it, unsynced
      if (kept_files.size() < max_kept_files && drop_all_locks(fd)) {
        kept_files.push_back(KeptFile{fd, st.st_dev, st.st_ino});
        return true;
      }
    }
  }
  sync_data(fd);
  return false;
}

int os_files_awaiting_flush() {
  int count = static_cast<int>(kept_files.size());
  for_each_handle([&count](OsHandle& entry) {
    if (entry.written) ++count;
  });
  return count;
}

int os_data_syncs() { return data_syncs; }
