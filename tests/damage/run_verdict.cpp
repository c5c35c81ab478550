/*
 * Turns the result of a finished run into a text saying what went wrong, or an empty one. A
 * sanitizer report in stderr is looked for first and outranks any other ending, even exit code 0;
 * after that a timeout outranks a signal, and a signal an exit code.
 */
#include "tests/damage/run_verdict.h"

#include <string>

namespace {

// The line of `text` that holds `part`, with a little context behind it.
std::string excerpt(const std::string& text, std::size_t at) {
  // Searches back from the mark to the newline before it; with none, the mark is on the first line
  // and the excerpt starts at 0.
  std::size_t begin = text.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, 600);
}

std::string tail(const std::string& text) {
  return text.size() <= 400 ? text : "..." + text.substr(text.size() - 400);
}

}  // namespace

std::string judge_run(const ProgramResult& result, bool any_exit_code) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "Sanitizer"}) {
    std::size_t at = result.errors.find(mark);
    if (at != std::string::npos) return "sanitizer report:\n" + excerpt(result.errors, at);
  }
  std::string ending;
  if (result.timed_out)
    ending = "still running at the time limit";
  else if (result.signal != 0)
    ending = "ended by signal " + std::to_string(result.signal);
  else if (result.exit_code < 0)
    ending = "did not exit";
  else if (!any_exit_code && result.exit_code != 0)
    ending = "exit code " + std::to_string(result.exit_code);
  if (ending.empty()) return {};
  return ending + "\n--- stdout (end):\n" + tail(result.output) + "\n--- stderr (end):\n" +
         tail(result.errors);
}
