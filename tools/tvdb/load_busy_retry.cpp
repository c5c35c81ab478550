#include "tools/tvdb/load_busy_retry.h"

#include "file/status_codes.h"

bool is_busy_status(std::int16_t status) {
  return status == status::record_locked || status == status::node_locked;
}

bool BusyWait::again(std::int16_t status) {
  if (!is_busy_status(status)) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_) {
    waiting_ = true;
    since_ = now;
  }
  return now - since_ <= limit_;
}
