// Waiting a while for another program. repair and rebuild are meant to run
// with the other registers idle, but a register that is still finishing an
// add, or one started a moment too soon, holds a lock or a file only for a
// moment: like the programs' retry wrappers, every open and every read that
// meets a busy lock or a file in use is tried again, here for a bounded time
// (a tool run from a script must end), and only then reported.
#pragma once

#include <cstdint>
#include <string>

#include "tools/sampledb/database_layout.h"

// How long a busy file or lock is waited for.
inline constexpr int busy_wait_milliseconds = 5000;

// Lock statuses (a record, header or node lock held elsewhere, a lock that
// could not be released, lock mode 2 asked for while locks are held), and an
// open of the set refused because another program holds a file in a sharing
// mode that excludes us.
bool status_is_busy(std::int16_t status);

// The attempts of one operation: call again() after each busy attempt; it
// waits a little and says whether to try once more. The first wait is said
// on stderr, with `command` and `what`.
class BusyWait {
 public:
  BusyWait(const char* command, std::string what) : command_(command), what_(std::move(what)) {}
  bool again();

 private:
  const char* command_;
  std::string what_;
  int waited_ = 0;
};

// open_layout, tried again while the set meets a busy file or lock.
std::int16_t open_layout_waiting(const char* command, const DatabaseLayout& layout, std::string& error);
