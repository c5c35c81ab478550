// The bookkeeping of region locks that every system keeps alike: the bytes
// a handle holds (so that locking a held byte again succeeds without asking
// the system, and a handle can tell its own lock from another's), what an
// unlock's failure means, and the results of the lock calls a test makes
// fail, and os_lock_byte and os_unlock_byte around them. Each system's
// os_region_locks.cpp makes the calls themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/fault_injection.h"

struct OsHandle;

bool holds_byte(const std::vector<std::uint32_t>& held, std::uint32_t position);
void note_byte_held(std::vector<std::uint32_t>& held, std::uint32_t position);
void note_byte_released(std::vector<std::uint32_t>& held, std::uint32_t position);

// An unlock is never refused for a busy byte: what would say so there is a
// failure of the system like any other.
int unlock_failure(int rc);

// The result of a lock (FaultOperation::lock) or unlock call that a test
// makes fail: -1, or for a simulated system error what lock_failure (the
// system's reading of its error codes, os_files.h) makes of it; nothing when
// the call is to go ahead.
std::optional<int> injected_lock_result(FaultOperation operation, int (*lock_failure)(int error));

// Each system's: what a failed lock call's error code (errno, GetLastError)
// means (os_lock_busy, os_lock_drive_lost, os_lock_failed); the lock of one
// byte for the handle (0 or such a failure), keeping its held bytes; the
// unlock (0 or such a failure; the caller forgets the byte on success).
int system_lock_failure(int error);
int system_lock_byte(OsHandle& entry, std::uint32_t position);
int system_unlock_byte(OsHandle& entry, std::uint32_t position);
