// The open of our reading commands beside running registers: a read-only
// descriptor that claims reading and denies nothing. Its handle is a shared
// handle in all but access (reads go to the file, a walk's read-ahead keeps
// to the shared age bound, no mapping), and it takes its region locks as a
// read_only handle does, since a write lock needs write access.
#include <fcntl.h>
#include <unistd.h>

#include "platform/fault_points.h"
#include "platform/os_files.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/named_open.h"
#include "platform/posix/share_modes.h"

int os_file_open_beside_others(const char* name) {
  if (fault_point(FaultOperation::open) != FaultOutcome::none) {
    record_file_failure(FileFailure::system_error, "a simulated failure");
    return -1;
  }
  if (name == nullptr) {
    record_file_failure(FileFailure::no_such_file);
    return -1;
  }
  const int fd = open_named(name, O_RDONLY);
  if (fd < 0) return -1;
  if (!is_regular_file(fd)) {
    close(fd);
    return -1;
  }
  if (!claim_reading_beside_others(fd)) {
    record_file_failure(FileFailure::in_use);
    close(fd);
    return -1;
  }
  const int handle = hand_out_handle(fd, ShareMode::shared);
  if (handle >= 0) find_handle(handle)->writable = false;
  return handle;
}
