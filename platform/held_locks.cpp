/*
 * Locks and unlocks one byte for a handle: a test's injected result comes first, then the lookup
 * of the handle, then the system's call. An unlock drops the byte from the handle's list here,
 * while a lock leaves the list to system_lock_byte.
 */
#include "platform/held_locks.h"

#include <algorithm>

#include "platform/fault_points.h"
#include "platform/os_handle.h"
#include "platform/os_files.h"

bool holds_byte(const std::vector<std::uint32_t>& held, std::uint32_t position) {
  return std::find(held.begin(), held.end(), position) != held.end();
}

void note_byte_held(std::vector<std::uint32_t>& held, std::uint32_t position) { held.push_back(position); }

// Erases every occurrence, so one release suffices however often the byte was noted; an absent
// byte changes nothing.
void note_byte_released(std::vector<std::uint32_t>& held, std::uint32_t position) {
  held.erase(std::remove(held.begin(), held.end(), position), held.end());
}

int unlock_failure(int rc) { return rc == os_lock_busy ? os_lock_failed : rc; }

std::optional<int> injected_lock_result(FaultOperation operation, int (*lock_failure)(int error)) {
  const FaultOutcome fault = fault_point(operation);
  if (fault == FaultOutcome::none) return std::nullopt;
  // For a lock this -1 reads as os_lock_busy.
  if (fault != FaultOutcome::system_error) return -1;
  const int rc = lock_failure(fault_system_error());
  // An error read as busy thus gives -1 for a lock but -3 for an unlock.
  return operation == FaultOperation::unlock ? unlock_failure(rc) : rc;
}

int os_lock_byte(int handle, std::uint32_t position) {
  if (std::optional<int> injected = injected_lock_result(FaultOperation::lock, system_lock_failure))
    return *injected;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return os_lock_failed;
  return system_lock_byte(*entry, position);
}

int os_unlock_byte(int handle, std::uint32_t position) {
  if (std::optional<int> injected = injected_lock_result(FaultOperation::unlock, system_lock_failure))
    return *injected;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return os_lock_failed;
  // After a failure the byte stays noted as held.
  if (int rc = system_unlock_byte(*entry, position); rc != 0) return unlock_failure(rc);
  note_byte_released(entry->held_bytes, position);
  return 0;
}
