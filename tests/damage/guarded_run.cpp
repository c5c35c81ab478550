/*
 * Runs a program as a child process with its standard streams tied to scratch files, and turns the
 * way it ended into a verdict. run_guarded forks, polls until the child ends or the time limit
 * passes, and only then reads the output files. judge_run takes that result and returns an empty
 * string for an acceptable run, or a text that explains the failure.
 */
#include "tests/damage/guarded_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace {

std::string text_of(const std::string& path) {
  Bytes bytes = read_file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

double now_seconds() {
  // The monotonic clock keeps the deadline steady when the system time is changed.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The line of `text` that holds `part`, with a little context behind it.
std::string excerpt(const std::string& text, std::size_t at) {
  std::size_t begin = text.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, 600);
}

std::string tail(const std::string& text) {
  return text.size() <= 400 ? text : "..." + text.substr(text.size() - 400);
}

}  // namespace

GuardedResult run_guarded(const std::string& program, const std::vector<std::string>& args,
                          const std::string& directory, const std::string& input,
                          int limit_seconds) {
  // Files, not pipes, so that neither a program that stops reading nor a
  // large output can block either side.
  TempDir scratch;
  const std::string in_path = scratch.file("stdin");
  const std::string out_path = scratch.file("stdout");
  const std::string err_path = scratch.file("stderr");
  write_file_text(in_path, input);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The streams are opened before the change of directory, so relative scratch paths still hold,
    // while a relative program path is looked up from the new directory.
    if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the parent's exit handlers and destructors, which
    // must not run in the child.
    _exit(127);
  }

  GuardedResult result;
  const double deadline = now_seconds() + limit_seconds;
  int wstatus = 0;
  for (;;) {
    // Returns 0 while the child runs. Asking before the deadline check lets a child that has just
    // finished count as finished.
    pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (now_seconds() >= deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      // The killed child must still be waited for, to fill wstatus and leave no zombie; a signal
      // may interrupt the wait.
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::usleep(1000);
  }
  if (WIFEXITED(wstatus)) result.exit_code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.output = text_of(out_path);
  result.errors = text_of(err_path);
  return result;
}

std::string judge_run(const GuardedResult& result, bool any_exit_code) {
  // Checked before the ending, so a report counts even with exit code 0. The general mark comes
  // last, so that a more specific line is quoted first.
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "Sanitizer"}) {
    std::size_t at = result.errors.find(mark);
    if (at != std::string::npos) return "sanitizer report:\n" + excerpt(result.errors, at);
  }
  std::string ending;
  // Comes before the signal test, because a run stopped at the limit normally carries SIGKILL as
  // well.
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
