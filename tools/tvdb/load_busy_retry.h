// Another register holding a header or node lock makes an add or a search
// fail with a busy status after the layer's own short wait. tvdb load tries
// again for a bounded time, as the programs' retry wrappers do, and then
// stops with a message instead of waiting for ever.
#pragma once

#include <chrono>
#include <cstdint>

// 42 (a record or the data header locked elsewhere) and 50 (a node or an
// index header lock not taken in time): the failed step changed nothing, so
// it can be taken again.
bool lock_held_elsewhere(std::int16_t status);

// How long one record's step may keep meeting busy locks.
inline constexpr int default_busy_wait_seconds = 60;

class BusyWait {
 public:
  explicit BusyWait(std::chrono::seconds limit) : limit_(limit) {}
  // Call after each failed attempt: true when the status is a busy one and
  // the time since the first busy attempt of this step is within the limit.
  bool again(std::int16_t status);
  // Starts the next step with the whole limit again.
  void reset() { waiting_ = false; }
  std::chrono::seconds limit() const { return limit_; }

 private:
  std::chrono::seconds limit_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point since_{};
};
