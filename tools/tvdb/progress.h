// Progress of long work on standard error, shown only when it is a terminal
// so that redirected output and tests see nothing of it.
#pragma once

#include <cstdint>
#include <string>

class Progress {
 public:
  // total 0: unknown.
  Progress(std::string what, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::uint64_t done);
  void finish();

 private:
  std::string what_;
  std::uint64_t total_;
  bool shown_;
  bool drawn_ = false;
  std::uint64_t last_second_ = 0;
};
