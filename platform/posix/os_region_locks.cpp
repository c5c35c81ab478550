// One-byte region locks: open-file-description write locks on byte positions
// 0 to 2^32 - 1 of the handle's file, never waiting. They belong to the
// handle, not the process, so two handles of one program exclude each other
// as two programs do, and closing one handle drops only its own locks. Like
// all POSIX locks they are advisory: they never block a read or a write.
//
// A write lock needs a descriptor open for writing, which a read_only handle
// (or a reader beside others) has not. There the lock is made of a read lock, announced first, and a test
// that no other open file description holds any lock on the byte; if one
// does, the read lock is withdrawn and the call fails. A read lock conflicts
// with every write lock, and of two read_only handles racing for one byte at
// least one sees the other, so the byte still has one holder at most. Such a
// handle remembers the bytes it holds: while it holds one, another opener's
// attempt shows there as a passing read lock, and a second lock call of the
// holder must neither fail on it nor withdraw the holder's own read lock.
//
// Locking a byte the handle already holds succeeds, and so does unlocking a
// byte it does not hold: that is what the operating system does, and the
// upper layers keep their own table of what they hold.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/fault_points.h"
#include "platform/posix/handle_table.h"
#include "platform/os_files.h"

namespace {

int set_lock(int fd, short type, std::uint32_t position) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(position);
  lock.l_len = 1;
  int rc;
  do rc = fcntl(fd, F_OFD_SETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

bool held_by_other(int fd, std::uint32_t position) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(position);
  lock.l_len = 1;
  int rc;
  do rc = fcntl(fd, F_OFD_GETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc != 0 || lock.l_type != F_UNLCK;
}

}  // namespace

int os_lock_byte(int handle, std::uint32_t position) {
  if (fault_point(FaultOperation::lock) != FaultOutcome::none) return -1;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  if (entry->writable) return set_lock(entry->fd, F_WRLCK, position);

  std::vector<std::uint32_t>& held = entry->held_bytes;
  if (std::find(held.begin(), held.end(), position) != held.end()) return 0;
  if (set_lock(entry->fd, F_RDLCK, position) != 0) return -1;
  if (held_by_other(entry->fd, position)) {
    set_lock(entry->fd, F_UNLCK, position);
    return -1;
  }
  held.push_back(position);
  return 0;
}

int os_unlock_byte(int handle, std::uint32_t position) {
  if (fault_point(FaultOperation::unlock) != FaultOutcome::none) return -1;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  if (set_lock(entry->fd, F_UNLCK, position) != 0) return -1;
  std::vector<std::uint32_t>& held = entry->held_bytes;
  held.erase(std::remove(held.begin(), held.end(), position), held.end());
  return 0;
}
