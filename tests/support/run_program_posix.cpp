// Running programs and forked children on POSIX systems.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace {

// Reads until end of file or an error, and returns what came before either. On a pipe the end
// comes only once every copy of the write end is closed, so a caller must close its own first.
std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

namespace {

// run_program, with the program ended by SIGKILL once `limit` has passed
// (timed_out); no limit when it is 0.
ProgramResult run_until(const std::string& program, const std::vector<std::string>& args,
                        const std::string& directory, const std::string& input,
                        std::chrono::microseconds limit) {
  // The input goes through a file, so that a program that stops reading early
  // never blocks the test, and stdout and stderr through files, so that a
  // large output cannot fill a pipe.
  TempDir scratch;
  // The scratch directory goes away when this function returns or throws, so both outputs are read
  // into the result before that.
  std::string in_path = scratch.file("stdin");
  std::string out_path = scratch.file("stdout");
  std::string err_path = scratch.file("stderr");
  write_file_text(in_path, input);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The three files are opened before chdir, so a relative scratch path still counts from the
    // test's directory. A relative program path, in contrast, is resolved by execv from the new
    // directory.
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
    // child inherited from the test. A failed open or chdir above gives the same 127.
    _exit(127);
  }
  ProgramResult result;
  int wstatus = 0;
  if (limit.count() <= 0) {
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  } else {
    // A steady clock, so that setting the system time during a run neither shortens nor stretches
    // the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Looked at often enough for a kill at a chosen moment of a short run.
    const useconds_t pause = limit < std::chrono::seconds(1) ? 100 : 1000;
    for (;;) {
      // With WNOHANG the call gives 0 while the program still runs, and the loop goes on to the
      // deadline test.
      const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
      if (std::chrono::steady_clock::now() >= deadline) {
        // The program may still end by itself just before the kill. timed_out is set all the same,
        // and the blocking wait collects whichever status it left.
        result.timed_out = true;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      ::usleep(pause);
    }
  }
  // A normal end sets exit_code and leaves signal at 0; death by a signal sets signal and leaves
  // exit_code at -1, as after the kill above.
  if (WIFEXITED(wstatus)) result.exit_code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  int out = ::open(out_path.c_str(), O_RDONLY);
  if (out >= 0) {
    result.output = read_all(out);
    ::close(out);
  }
  int err = ::open(err_path.c_str(), O_RDONLY);
  if (err >= 0) {
    result.errors = read_all(err);
    ::close(err);
  }
  return result;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& directory, const std::string& input,
                          int limit_seconds) {
  return run_until(program, args, directory, input, std::chrono::seconds(limit_seconds > 0 ? limit_seconds : 0));
}

ProgramResult run_program_killed_after(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& directory, const std::string& input,
                                       std::chrono::microseconds after) {
  // run_until takes 0 as no limit at all, so zero or a negative time becomes 1 microsecond and the
  // program is still killed.
  return run_until(program, args, directory, input, after.count() > 0 ? after : std::chrono::microseconds(1));
}

bool report(int report_fd, const std::string& text) {
  // A partial write counts as a failure too; the rest is not sent.
  return ::write(report_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

ChildOutcome run_in_child(const std::function<void(int report_fd)>& body) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  // Empties the stdio buffers before they are copied, or a body that flushes or calls exit() would
  // print the test's pending output a second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(ends[0]);
    body(ends[1]);
    _exit(0);
  }
  ::close(ends[1]);
  ChildOutcome outcome;
  // Read before waiting: a child that reports more than the pipe holds blocks until someone reads,
  // and waiting first would leave both stuck.
  outcome.reported = read_all(ends[0]);
  ::close(ends[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) outcome.exit_code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
  return outcome;
}

#endif  // !_WIN32
