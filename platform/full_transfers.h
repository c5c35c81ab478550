// Whole transfers over the system's single ones: a read or write goes on
// until every byte moved, the file ended or an error came, and waits a
// bounded time for another handle's lock in its way (transfer_locks.h),
// the same on every system.
#pragma once

#include <cstdint>

#include "platform/fault_points.h"

struct OsHandle;

// Whether a transfer that meets another handle's lock waits for it
// (plain transfers) or reports it at once (read-ahead fills, which fall
// back to the bytes asked for).
enum class OnLock { wait, report };

// Reads until count bytes, the end of the file or an error. The count read;
// -1 when an error came before any byte; os_transfer_locked when another
// handle's lock stayed in the way, os_transfer_drive_lost when the file's
// network drive went (whatever was read before either).
long read_fully(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count, std::uint64_t offset,
                OnLock on_lock = OnLock::wait);
// The same for a write.
long write_fully(OsHandle& entry, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint64_t offset);

// The faults a test injected into the read or write call in progress
// (FaultOutcome of its fault point): lock violations, or a system error
// that every system transfer of the call fails with.
void arm_transfer_faults(FaultOutcome fault);
