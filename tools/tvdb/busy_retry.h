// tvdb's changes wait for another register's lock as the programs' retry
// wrappers do, but for a bounded time: a technician's command that cannot
// get at a record says so and leaves it as it was, rather than hanging.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

inline constexpr auto busy_patience = std::chrono::seconds(5);

// 42 (a record or the data header locked by another program), 41 (a lock
// that would not go back), 50 (an index node locked too long) and 112 (lock
// mode 2 asked for while locks are held): another attempt may succeed.
bool is_busy_status(std::int16_t status);

// In ISAM lock mode 2, runs the update, and again while it fails with a busy
// status, for at most busy_patience. The lock mode is 0 again on return. The
// update's last status (0 on success), with isam_status_file naming the file.
std::int16_t update_retrying_busy(const std::function<std::int16_t()>& update);
