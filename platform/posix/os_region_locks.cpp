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
//
// Only EAGAIN and EACCES say that another handle holds the byte. Every other
// failure is the system's own and will not clear by waiting: on a network
// file system (NFS, CIFS) a server that is gone makes the calls fail with
// ESTALE, EIO, ENOTCONN and their kin, and a full lock table gives ENOLCK.
// Taken for a busy byte, those would have the callers wait for ever.
#include <fcntl.h>

#include <cerrno>

#include "platform/held_locks.h"
#include "platform/os_files.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/network_errors.h"

namespace {

// What a failed lock call's errno means (os_files.h).
int lock_failure(int error) {
  switch (error) {
    case EAGAIN:
    case EACCES: return os_lock_busy;
    // A lock call touches no disk, so its EIO comes from the network client
    // too.
    case EIO: return os_lock_drive_lost;
    default: return network_error(error) ? os_lock_drive_lost : os_lock_failed;
  }
}

// 0, or the failure of fcntl's errno.
int set_lock(int fd, short type, std::uint32_t position) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(position);
  lock.l_len = 1;
  int rc;
  do rc = fcntl(fd, F_OFD_SETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : lock_failure(errno);
}

// 0 when no other handle holds a lock on the byte, os_lock_busy when one
// does, or the failure of the test itself.
int held_by_other(int fd, std::uint32_t position) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(position);
  lock.l_len = 1;
  int rc;
  do rc = fcntl(fd, F_OFD_GETLK, &lock);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return lock_failure(errno);
  return lock.l_type != F_UNLCK ? os_lock_busy : 0;
}

}  // namespace

int system_lock_failure(int error) { return lock_failure(error); }

int system_lock_byte(OsHandle& entry, std::uint32_t position) {
  if (entry.writable) return set_lock(entry.fd, F_WRLCK, position);
  std::vector<std::uint32_t>& held = entry.held_bytes;
  if (holds_byte(held, position)) return 0;
  if (int rc = set_lock(entry.fd, F_RDLCK, position); rc != 0) return rc;
  if (int rc = held_by_other(entry.fd, position); rc != 0) {
    set_lock(entry.fd, F_UNLCK, position);
    return rc;
  }
  note_byte_held(held, position);
  return 0;
}

int system_unlock_byte(OsHandle& entry, std::uint32_t position) {
  return set_lock(entry.fd, F_UNLCK, position);
}
