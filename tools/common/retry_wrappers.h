// Record reads and the update lock, repeated while another register's record
// lock stands in the way. After lock_retry_limit failed attempts the operator
// is asked once to idle the other registers, and the attempts go on without
// limit.
#pragma once

#include <cstdint>

#include "file/types.h"

inline constexpr int lock_retry_limit = 900;

// 42 (record locked elsewhere), 41 (a lock could not be released) and 112
// (lock mode 2 asked for while locks are held): worth another attempt.
bool is_lock_status(std::int16_t status);

// isam_first_record / isam_next_record of a data file into `buffer`, retried
// while they fail with a lock status. The result of the last attempt (0, or
// the status also left in isam_status).
std::int16_t first_record_retrying(FileNumber file, void* buffer);
std::int16_t next_record_retrying(FileNumber file, void* buffer);

// Switches the ISAM lock mode to 2 for one update, trying until it succeeds;
// returns 0. From then on the break key is held back, so that the update
// that follows is never cut in half, until release_update_lock.
std::int16_t lock_for_update();
// Switches back to lock mode 0 (releasing every record lock; the result is
// not looked at) and lets a held-back break take effect.
void release_update_lock();
