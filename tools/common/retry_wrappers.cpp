#include "tools/common/retry_wrappers.h"

#include <chrono>
#include <optional>

#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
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

// When the attempts so far call for the lock notice: after lock_retry_limit
// of them, or sooner once they have failed for lock_notice_seconds since the
// first refusal. The clock is first read at that refusal, not before the
// first attempt: nearly every read succeeds at once, and a walk makes one a
// record, where a clock read costs as much as the rest of the step.
class NoticeDue {
 public:
  bool after(int tries) {
    if (tries >= lock_retry_limit) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) started_ = now;
    return now - *started_ >= std::chrono::seconds(lock_notice_seconds);
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> started_;
};

// Repeats `attempt` while `busy` says a lock stood in the way of the result
// of the first attempt, made by the caller, and of each one after it, with
// the notice once it is due.
template <typename Attempt, typename Busy>
std::int16_t retrying(Attempt attempt, Busy busy, std::int16_t result) {
  NoticeDue notice;
  for (int tries = 1; busy(result); ++tries) {
    if (notice.after(tries)) {
      show_lock_notice(1);
      do {
        result = attempt();
      } while (busy(result));
      show_lock_notice(0);
      return result;
    }
    result = attempt();
  }
  return result;
}

std::int16_t read_retrying(Read read, FileNumber file, void* buffer) {
  // The walk's step: nearly every read is answered at once, without the
  // retry's bookkeeping.
  const std::int16_t first = attempt(read, file, buffer);
  if (!lock_stands_in_the_way(first)) [[likely]] return first;
  return retrying([&] { return attempt(read, file, buffer); }, lock_stands_in_the_way, first);
}

// A header of the set that another register's lock keeps from being read:
// a record or data header (42) or an index node or header (50).
bool open_held_up_by_lock(std::int16_t result) {
  return result != 0 && (is_lock_status(isam_status) || isam_status == status::node_locked);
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

std::int16_t open_retrying(const char* parameter_file) {
  return retrying([&] { return isam_open(parameter_file); }, open_held_up_by_lock, isam_open(parameter_file));
}

std::int16_t lock_for_update() {
  inspect_take_lock_refusal();  // what the update meets is told apart from what came before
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
