#include "platform/posix/mandatory_locks.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool mandatory_locks_emulated() {
  static const bool on = [] {
    const char* value = std::getenv("TAVREL_TEST_MANDATORY_LOCKS");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

bool locked_by_another_handle(int fd, std::uint64_t offset, std::uint32_t count) {
  if (count == 0) return false;
  // A write lock conflicts with every lock: the answer is any lock of another
  // handle, read or write (a read_only handle's region lock is a read lock,
  // and on Windows it would be an exclusive one).
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(offset);
  probe.l_len = static_cast<off_t>(count);
  int rc;
  do rc = fcntl(fd, F_OFD_GETLK, &probe);
  while (rc != 0 && errno == EINTR);
  return rc == 0 && probe.l_type != F_UNLCK;
}
