// The opens of the programs' own files: plain reads and created files. Both
// go into the same handle table as the keyed files, so that reads, writes,
// lengths and closes are the same calls. They do not count as calls of
// the keyed-file library for fault injection: a test that arms a failing open
// must not have it taken by the parameter file or a file it creates.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/os_files.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/named_open.h"
#include "platform/posix/share_modes.h"

int os_file_open_reading(const char* name) {
  const int fd = open_named(name, O_RDONLY);
  if (fd < 0) return -1;
  if (!is_regular_file(fd)) {
    close(fd);
    return -1;
  }
  return hand_out_handle(fd, ShareMode::read_only);
}

int os_file_create(const char* name) {
  const int fd = open_named(name, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  // Claimed before it is emptied, so that a file in use stays as it is.
  if (!is_regular_file(fd)) {
    close(fd);
    return -1;
  }
  if (!claim_share_mode(fd, ShareMode::exclusive)) {
    record_file_failure(FileFailure::in_use);
    close(fd);
    return -1;
  }
  int rc;
  do rc = ftruncate(fd, 0);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    record_errno_failure(errno);
    close(fd);
    return -1;
  }
  return hand_out_handle(fd, ShareMode::exclusive);
}

int os_file_sync(int handle) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  int rc;
  do rc = fsync(entry->fd);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}
