/*
 * Sorts statuses into busy and final, and repeats an operation while it is busy and its BusyWait
 * allows. Both retry loops make the attempt first and ask again() only after a busy result, so
 * success or another failure returns without a pause.
 */
#include "tools/tvdb/set/busy_retry.h"

#include <cstdio>
#include <thread>

#include "file/open_failure.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/file_failure.h"
#include "platform/os_yield.h"
#include "tools/tvdb/set/open_set.h"

namespace {

constexpr auto pause_between_attempts = std::chrono::milliseconds(20);

}  // namespace

bool lock_held_elsewhere(std::int16_t status) {
  return status == status::record_locked || status == status::node_locked;
}

bool status_is_busy(std::int16_t status) {
  if (lock_held_elsewhere(status) || status == status::unlock_failed || status == status::node_unlock_failed ||
      status == status::locks_still_held)
    return true;
  // A refused open has other causes too; only a recorded in-use failure is worth another attempt.
  return status == status::open_refused && last_open_failure.recorded &&
         last_open_failure.reason.kind == FileFailure::in_use;
}

// The clock starts at the first busy attempt, not at construction, so that call returns true
// whatever the limit. With 5000 ms, a call at exactly 5000 still allows an attempt and a later one
// does not.
bool BusyWait::again() {
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_) {
    waiting_ = true;
    since_ = now;
    if (command_ != nullptr)
      std::fprintf(stderr, "tvdb %s: %s is busy (another register holds it); trying again for up to %lld seconds\n",
                   command_, what_.c_str(),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()));
  } else if (now - since_ > limit_) {
    return false;
  }
  os_let_others_run();
  std::this_thread::sleep_for(pause_between_attempts);
  return true;
}

std::int16_t update_retrying_busy(const std::function<std::int16_t()>& update) {
  BusyWait wait(busy_patience);
  for (;;) {
    std::int16_t result = isam_lock(2);
    if (result == 0) result = update();
    // Saved before the unlock, which may set a status of its own; set_isam_status then puts the
    // update's result back for the caller.
    const FileNumber failed_file = isam_status_file;
    // Every lock goes back; one that will not is released with the set's
    // handle when the command closes the set.
    static_cast<void>(isam_lock(0));
    set_isam_status(result, failed_file);
    if (!status_is_busy(result) || !wait.again()) return result;
  }
}

std::int16_t open_layout_waiting(const char* command, const DatabaseLayout& layout, std::string& error) {
  BusyWait wait(command, "the set");
  while (true) {
    // Otherwise the text of a busy attempt could outlast a later success.
    error.clear();
    const std::int16_t result = open_layout(layout, error);
    if (result == 0 || !status_is_busy(isam_status) || !wait.again()) return result;
  }
}
