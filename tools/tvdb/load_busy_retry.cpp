/*
 * Tells busy statuses from other failures and times the retries; the clock starts at the first
 * busy status, not at construction.
 */
#include "tools/tvdb/load_busy_retry.h"

#include "file/status_codes.h"

bool lock_held_elsewhere(std::int16_t status) {
  return status == status::record_locked || status == status::node_locked;
}

bool BusyWait::again(std::int16_t status) {
  if (!lock_held_elsewhere(status)) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_) {
    waiting_ = true;
    since_ = now;
  }
  return now - since_ <= limit_;
}
