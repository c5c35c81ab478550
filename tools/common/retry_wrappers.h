// Record reads and the update lock, repeated while another register's record
// lock stands in the way. After lock_retry_limit failed attempts the operator
// is asked once to idle the other registers, and the attempts go on without
// limit.
#pragma once

#include <cstdint>

#include "file/types.h"

inline constexpr int lock_retry_limit = 900;
// Attempts that each wait for the bytes they transfer (where locks bind
// transfers, a read over another register's lock waits up to a second
// before it reports the lock) would take a quarter of an hour to make 900
// of: the notice also comes once the attempts have failed for this long.
inline constexpr int lock_notice_seconds = 10;

// 42 (record locked elsewhere), 41 (a lock could not be released) and 112
// (lock mode 2 asked for while locks are held): worth another attempt.
bool is_lock_status(std::int16_t status);

// isam_first_record / isam_next_record of a data file into `buffer`, retried
// while they fail with a lock status. The result of the last attempt (0, or
// the status also left in isam_status).
std::int16_t first_record_retrying(FileNumber file, void* buffer);
std::int16_t next_record_retrying(FileNumber file, void* buffer);

// isam_open of the parameter file, retried while it fails with a lock
// status or 50: another register's lock covers a header the open reads
// (where locks bind transfers, file 0's own record and header locks lie in
// its header) or holds a header lock the open needs. A failed open leaves
// nothing open, so each attempt starts afresh. The result of the last attempt.
std::int16_t open_retrying(const char* parameter_file);

// Switches the ISAM lock mode to 2 for one update, trying until it succeeds;
// returns 0. From then on the break key is held back, so that the update
// that follows is never cut in half, until release_update_lock.
std::int16_t lock_for_update();
// Switches back to lock mode 0 (releasing every record lock; the result is
// not looked at) and lets a held-back break take effect.
void release_update_lock();
