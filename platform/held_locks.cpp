#include "platform/held_locks.h"

#include <algorithm>

#include "platform/fault_points.h"
#include "platform/os_files.h"

bool holds_byte(const std::vector<std::uint32_t>& held, std::uint32_t position) {
  return std::find(held.begin(), held.end(), position) != held.end();
}

void note_byte_held(std::vector<std::uint32_t>& held, std::uint32_t position) { held.push_back(position); }

void note_byte_released(std::vector<std::uint32_t>& held, std::uint32_t position) {
  held.erase(std::remove(held.begin(), held.end(), position), held.end());
}

int unlock_failure(int rc) { return rc == os_lock_busy ? os_lock_failed : rc; }

std::optional<int> injected_lock_result(FaultOperation operation, int (*lock_failure)(int error)) {
  const FaultOutcome fault = fault_point(operation);
  if (fault == FaultOutcome::none) return std::nullopt;
  if (fault != FaultOutcome::system_error) return -1;
  const int rc = lock_failure(fault_system_error());
  return operation == FaultOperation::unlock ? unlock_failure(rc) : rc;
}
