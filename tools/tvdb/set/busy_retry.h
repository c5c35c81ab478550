// Waiting a while for another register. tvdb's commands are meant to run
// with the other registers idle, but a register that is finishing an add, or
// one started a moment too soon, holds a lock or a file only for a moment:
// like the programs' retry wrappers, a command that meets a busy lock or a
// file in use tries again, here for a bounded time (a tool run from a script
// must end), and only then reports it and leaves the record as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/database_model/database_layout.h"

// How long set-key, delete, repair and rebuild wait for a busy file or lock.
inline constexpr auto busy_patience = std::chrono::milliseconds(5000);
// How long info, show and export beside registers wait for one busy record
// (or one that keeps changing) before they skip it.
inline constexpr auto reading_patience = std::chrono::milliseconds(2000);
// How long a load waits for one record's add, unless --wait says otherwise.
inline constexpr int default_busy_wait_seconds = 60;

// 42 (a record or a data header locked elsewhere) and 50 (a node or an index
// header lock not taken in time): the failed step changed nothing, so it can
// be taken again as it is. A load repeats an add only for these.
bool lock_held_elsewhere(std::int16_t status);

// Those two, and 41 or 51 (a lock that would not go back), 112 (lock mode 2
// asked for while locks are held), and an open of the set refused because
// another program holds a file in a sharing mode that excludes us: another
// attempt of the whole operation may succeed.
bool status_is_busy(std::int16_t status);

// The attempts of one step. Call again() after each busy attempt: it pauses a
// moment and says whether to try once more, until `limit` has passed since
// the first busy attempt. With a command, the first wait is said on stderr,
// naming `what`.
class BusyWait {
 public:
  explicit BusyWait(std::chrono::milliseconds limit) : limit_(limit) {}
  BusyWait(const char* command, std::string what) : command_(command), what_(std::move(what)) {}
  bool again();
  // again() when the status is lock_held_elsewhere, else false.
  bool again_if_held_elsewhere(std::int16_t status) { return lock_held_elsewhere(status) && again(); }
  // Starts the next step with the whole limit again.
  void reset() { waiting_ = false; }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_ = busy_patience;
  const char* command_ = nullptr;
  std::string what_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point since_{};
};

// In ISAM lock mode 2, runs the update, and again while it fails with a busy
// status, for at most busy_patience. The lock mode is 0 again on return. The
// update's last status (0 on success), with isam_status_file naming the file.
std::int16_t update_retrying_busy(const std::function<std::int16_t()>& update);

// open_layout, tried again while the set meets a busy file or lock.
std::int16_t open_layout_waiting(const char* command, const DatabaseLayout& layout, std::string& error);
