/*
 * Draws a single status line that overwrites itself by means of a carriage return. Redraws are
 * held back by a steady clock, which changes of the system time do not disturb. Finishing blanks
 * the line and turns the display off for good, so later updates do nothing and the destructor may
 * follow an explicit finish.
 */
#include "tools/tvdb/progress.h"

#include <chrono>
#include <cstdio>

#include "platform/process.h"

namespace {

std::uint64_t now_tenths() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 100);
}

}  // namespace

Progress::Progress(std::string what, std::uint64_t total)
    : what_(std::move(what)), total_(total), shown_(os_standard_error_is_terminal()) {}

Progress::~Progress() { finish(); }

void Progress::update(std::uint64_t done) {
  if (!shown_) return;
  // At most a few redraws a second.
  const std::uint64_t tenths = now_tenths();
  // Counted in tenths: after a redraw at 100, one at 101 is skipped and one at 102 is drawn.
  if (drawn_ && tenths < last_second_ + 2) return;
  last_second_ = tenths;
  drawn_ = true;
  if (total_ != 0)
    std::fprintf(stderr, "\r%s: %llu of %llu (%llu%%)  ", what_.c_str(),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                 static_cast<unsigned long long>(done * 100 / total_));
  else
    std::fprintf(stderr, "\r%s: %llu  ", what_.c_str(), static_cast<unsigned long long>(done));
  std::fflush(stderr);
}

void Progress::finish() {
  if (shown_ && drawn_) {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(what_.size()) + 40, "");
    std::fflush(stderr);
  }
  drawn_ = false;
  shown_ = false;
}
