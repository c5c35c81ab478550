// Sharing modes built from open-file-description locks.
//
// Four bytes far beyond the region-lock space (which is 32-bit) stand for the
// four claims an opener can make:
//   share_base + 0  access_read    the opener reads
//   share_base + 1  access_write   the opener writes
//   share_base + 2  deny_read      the opener forbids others to read
//   share_base + 3  deny_write     the opener forbids others to write
// An opener first ANNOUNCES: it takes a read lock on the access byte of each
// access it has and on the deny byte of each access it denies
//   shared     access R+W, deny nothing
//   read_only  access R,   deny W
//   exclusive  access R+W, deny R+W
//   a reader beside others (os_file_open_beside_others): access R, deny nothing
// Read locks never conflict with one another, so announcing always succeeds.
// Then it TESTS, with F_OFD_GETLK for a write lock (which takes nothing), the
// deny byte matching each access it has and the access byte matching each
// access it denies. Any lock found there belongs to another open file
// description, in this process or any other, on this machine or on a network
// file system with POSIX locks: the open is refused, and closing the
// descriptor withdraws the announcement.
//
// Because both sides announce before they test, of two conflicting openers
// racing each other at least one sees the other: both may be refused, never
// both admitted. The locks belong to the open file description, so they live
// exactly as long as the handle (descriptors are opened close-on-exec, and a
// fork shares them until both copies are closed).
#include "platform/posix/share_modes.h"

#include <fcntl.h>

#include <cerrno>

namespace {

constexpr off_t share_base = off_t{1} << 40;
constexpr off_t access_read = share_base + 0;
constexpr off_t access_write = share_base + 1;
constexpr off_t deny_read = share_base + 2;
constexpr off_t deny_write = share_base + 3;

struct Claims {
  bool reads, writes, denies_read, denies_write;
};

Claims claims_of(ShareMode mode) {
  switch (mode) {
    case ShareMode::shared: return {true, true, false, false};
    case ShareMode::read_only: return {true, false, false, true};
    case ShareMode::exclusive: return {true, true, true, true};
  }
  return {true, true, true, true};
}

bool announce(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int rc;
  do rc = fcntl(fd, F_OFD_SETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// true when another open file description holds a lock on the byte (or the
// question cannot be answered, which must refuse the open as well).
bool claimed_by_other(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int rc;
  do rc = fcntl(fd, F_OFD_GETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc != 0 || lock.l_type != F_UNLCK;
}

bool claim(int fd, const Claims& c) {
  if (c.reads && !announce(fd, access_read)) return false;
  if (c.writes && !announce(fd, access_write)) return false;
  if (c.denies_read && !announce(fd, deny_read)) return false;
  if (c.denies_write && !announce(fd, deny_write)) return false;

  if (c.reads && claimed_by_other(fd, deny_read)) return false;
  if (c.writes && claimed_by_other(fd, deny_write)) return false;
  if (c.denies_read && claimed_by_other(fd, access_read)) return false;
  if (c.denies_write && claimed_by_other(fd, access_write)) return false;
  return true;
}

}  // namespace

bool claim_share_mode(int fd, ShareMode mode) { return claim(fd, claims_of(mode)); }

bool claim_reading_beside_others(int fd) { return claim(fd, {true, false, false, false}); }
