#include "tools/tvdb/busy_retry.h"

#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/os_yield.h"

bool is_busy_status(std::int16_t status) {
  return status == status::record_locked || status == status::unlock_failed || status == status::node_locked ||
         status == status::locks_still_held;
}

std::int16_t update_retrying_busy(const std::function<std::int16_t()>& update) {
  const auto give_up = std::chrono::steady_clock::now() + busy_patience;
  std::int16_t result = 0;
  for (;;) {
    result = isam_lock(2);
    if (result == 0) result = update();
    const FileNumber failed_file = isam_status_file;
    // Every lock goes back; one that will not is released with the set's
    // handle when the command closes the set.
    static_cast<void>(isam_lock(0));
    set_isam_status(result, failed_file);
    if (!is_busy_status(result) || std::chrono::steady_clock::now() > give_up) return result;
    os_let_others_run();
  }
}
