#include "tools/common/retry_wrappers.h"

#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/console/console.h"
#include "tools/common/console_routines.h"

namespace {

enum class Read { first, next };

std::int16_t attempt(Read read, FileNumber file, void* buffer) {
  return read == Read::first ? isam_first_record(file, buffer)
                             : isam_next_record(file, buffer);
}

bool lock_stands_in_the_way(std::int16_t result) {
  return result != 0 && is_lock_status(isam_status);
}

std::int16_t read_retrying(Read read, FileNumber file, void* buffer) {
  std::int16_t result = 0;
  for (int tries = 0; tries < lock_retry_limit; ++tries) {
    result = attempt(read, file, buffer);
    if (!lock_stands_in_the_way(result)) return result;
  }
  show_lock_notice(1);
  do {
    result = attempt(read, file, buffer);
  } while (lock_stands_in_the_way(result));
  show_lock_notice(0);
  return result;
}

}  // namespace

bool is_lock_status(std::int16_t status) {
  return status == status::record_locked || status == status::unlock_failed ||
         status == status::locks_still_held;
}

std::int16_t first_record_retrying(FileNumber file, void* buffer) {
  return read_retrying(Read::first, file, buffer);
}

std::int16_t next_record_retrying(FileNumber file, void* buffer) {
  return read_retrying(Read::next, file, buffer);
}

std::int16_t lock_for_update() {
  // The wait itself may still be broken off: nothing has been changed yet.
  bool locked = false;
  for (int tries = 0; tries < lock_retry_limit && !locked; ++tries)
    locked = isam_lock(2) == 0;
  if (!locked) {
    show_lock_notice(1);
    while (isam_lock(2) != 0) {
    }
    show_lock_notice(0);
  }
  console_hold_break();
  return 0;
}

void release_update_lock() {
  // Mode 0 releases every lock and reports 0 whatever the system said.
  static_cast<void>(isam_lock(0));
  console_release_break();
}
