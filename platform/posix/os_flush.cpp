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
//
// Each fdatasync ends with a flush of the disk's cache, and an update writes
// three files (the data and two indexes), so a flush used to wait for three.
// Most updates only overwrite blocks the files already have (the file layer
// fills each extension with zeros as it grows the file, then reopens it), and
// for such a file it is enough to hand its pages to the disk, as long as one
// fdatasync follows in the same flush: its cache flush makes them durable
// with its own file's. Which file gets which call is decided in
// platform/flush_plan.h; what a handle must prove first is kept in its table
// entry, and the Linux calls are in write_in_place.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/flush_deferral.h"
#include "platform/flush_plan.h"
#include "platform/os_files.h"
#include "platform/posix/deferred_flush.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/write_in_place.h"

namespace {

struct KeptFile {
  int fd;
  dev_t device;
  ino_t inode;
};

std::vector<KeptFile> kept_files;  // closed handles awaiting the deferred flush

void sync_data(int fd) {
  count_data_sync();
  int rc;
  do rc = fdatasync(fd);
  while (rc != 0 && errno == EINTR);
}

// A data sync through the handle, and what it proves for the next flush.
// The length is taken before the sync, so that all of it was on disk when
// the sync returned; bytes another register appends meanwhile lie beyond it.
// A file that only grew since its last proof has only its new end proven
// (a data file grows by a record at every add).
void sync_handle(OsHandle& entry) {
  struct stat st {};
  const bool length_known = fstat(entry.fd, &st) == 0 && st.st_size >= 0;
  sync_data(entry.fd);
  if (!entry.file_system_known) {
    entry.in_place_file_system = overwrites_in_place(entry.fd);
    entry.file_system_known = true;
  }
  if (!length_known || !entry.in_place_file_system) {
    entry.allocation_proven = false;
    return;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  entry.device = static_cast<std::uint64_t>(st.st_dev);
  const std::uint64_t proven_up_to = entry.allocation_proven && length >= entry.synced_length ? entry.synced_length : 0;
  if (proven_up_to < length || !entry.allocation_proven)
    entry.allocation_proven = every_block_written(entry.fd, proven_up_to, length);
  entry.synced_length = length;
  entry.grew_since_sync = false;
}

// A file another program cut shorter than its synced length no longer has
// the blocks the proof found.
bool still_within_synced_length(const OsHandle& entry) {
  if (entry.grew_since_sync) return false;
  struct stat st {};
  return fstat(entry.fd, &st) == 0 && st.st_size >= 0 &&
         static_cast<std::uint64_t>(st.st_size) >= entry.synced_length;
}

bool drop_all_locks(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of every possible offset
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Kept between flushes so that a flush allocates nothing once warm.
std::vector<OsHandle*> flushed_handles;
std::vector<FlushCandidate> candidates;
std::vector<FlushCall> calls;

// Written handles first, then the kept files, which are always synced:
// nothing is known of them. A handle not proven is synced whatever its
// device; its device only matters once it is proven, and is known then.
void plan_written_files() {
  flushed_handles.clear();
  candidates.clear();
  for_each_handle([](OsHandle& entry) {
    if (!entry.written) return;
    FlushCandidate candidate;
    candidate.written = true;
    candidate.overwrites_in_place = entry.in_place_file_system;
    candidate.allocation_proven = entry.allocation_proven;
    // Asked only where it can matter: it costs a system call.
    candidate.within_synced_length = entry.in_place_file_system && entry.allocation_proven &&
                                     still_within_synced_length(entry);
    candidate.device = entry.device;
    flushed_handles.push_back(&entry);
    candidates.push_back(candidate);
  });
  for (const KeptFile& kept : kept_files) {
    FlushCandidate candidate;
    candidate.written = true;
    candidate.device = static_cast<std::uint64_t>(kept.device);
    candidates.push_back(candidate);
  }
  calls.assign(candidates.size(), FlushCall::none);
  plan_flush(candidates.data(), candidates.size(), calls.data());
}

}  // namespace

// Every handle's pages are started on their way to the disk before the
// flush waits for any of them, so that the disk takes them together; only
// then come the data syncs, the last calls of the flush.
void flush_everything() {
  plan_written_files();
  const std::size_t handles = flushed_handles.size();
  for (std::size_t i = 0; i < handles; ++i) {
    if (calls[i] == FlushCall::none) continue;
    if (!start_write_out(flushed_handles[i]->fd)) calls[i] = FlushCall::data_sync;
  }
  for (std::size_t i = 0; i < handles; ++i) {
    if (calls[i] != FlushCall::write_out) continue;
    OsHandle& entry = *flushed_handles[i];
    if (finish_write_out(entry.fd)) {
      count_data_sync();
      count_written_out();
      entry.written = false;
    } else {
      calls[i] = FlushCall::data_sync;
    }
  }
  for (std::size_t i = 0; i < handles; ++i) {
    if (calls[i] != FlushCall::data_sync) continue;
    sync_handle(*flushed_handles[i]);
    flushed_handles[i]->written = false;
  }
  for (const KeptFile& kept : kept_files) {
    sync_data(kept.fd);
    close(kept.fd);
  }
  kept_files.clear();
}

std::size_t kept_file_count() { return kept_files.size(); }

namespace {

bool already_kept(const struct stat& st) {
  for (const KeptFile& kept : kept_files)
    if (kept.device == st.st_dev && kept.inode == st.st_ino) return true;
  return false;
}

}  // namespace

bool keep_for_deferred_flush(int fd) {
  if (flush_is_deferred()) {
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
