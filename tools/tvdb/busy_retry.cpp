/*
 * Repeats an operation that meets a busy lock or file until it succeeds, fails for another reason
 * or runs out of waiting time. After each attempt the status decides whether waiting can help, and
 * BusyWait then pauses and keeps count.
 */
#include "tools/tvdb/busy_retry.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "file/open_failure.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/file_failure.h"
#include "platform/os_yield.h"
#include "tools/tvdb/open_set.h"

namespace {

constexpr int pause_milliseconds = 20;

}  // namespace

bool status_is_busy(std::int16_t status) {
  if (status == status::record_locked || status == status::unlock_failed || status == status::node_locked ||
      status == status::node_unlock_failed || status == status::locks_still_held)
    return true;
  // A refused open can have other causes, so it counts as busy only when the recorded reason says
  // the file is in use.
  return status == status::open_refused && last_open_failure.recorded &&
         last_open_failure.reason.kind == FileFailure::in_use;
}

bool BusyWait::again() {
  if (waited_ >= busy_wait_milliseconds) return false;
  if (waited_ == 0)
    std::fprintf(stderr, "tvdb %s: %s is busy (another register holds it); trying again for up to %d seconds\n",
                 command_, what_.c_str(), busy_wait_milliseconds / 1000);
  os_let_others_run();
  std::this_thread::sleep_for(std::chrono::milliseconds(pause_milliseconds));
  // Only the nominal pauses are counted: 5000 / 20 allows 250 of them, and time spent in the
  // attempts themselves comes on top.
  waited_ += pause_milliseconds;
  return true;
}

std::int16_t open_layout_waiting(const char* command, const DatabaseLayout& layout, std::string& error) {
  BusyWait wait(command, "the set");
  while (true) {
    // Text left by an earlier busy attempt must not survive into a later one.
    error.clear();
    const std::int16_t result = open_layout(layout, error);
    if (result == 0 || !status_is_busy(isam_status) || !wait.again()) return result;
  }
}
