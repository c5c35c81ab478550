// Running a built program on a damaged database with a wall-clock limit, and
// judging how it ended.
#pragma once

#include <string>
#include <vector>

struct GuardedResult {
  bool timed_out = false;  // killed at the limit
  int exit_code = -1;      // -1 when it did not exit
  int signal = 0;          // the signal that ended it, if any
  std::string output;
  std::string errors;
};

// Runs the program with the arguments in the directory, `input` on stdin
// (then end of input), and kills it when it is still running after
// `limit_seconds`.
GuardedResult run_guarded(const std::string& program, const std::vector<std::string>& args,
                          const std::string& directory, const std::string& input,
                          int limit_seconds);

// Empty when the run ended well: by exit, with code 0 unless any code is
// allowed, and without a sanitizer report. Otherwise what went wrong, with
// the part of stderr or stdout that shows it.
std::string judge_run(const GuardedResult& result, bool any_exit_code);
