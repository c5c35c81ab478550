// Helpers shared by the tests: scratch directories, whole-file reads and
// writes, and running a built program with given input.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes the directory the process's working directory while the object lives.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

Bytes read_file_bytes(const std::string& path);  // empty when missing
bool file_exists(const std::string& path);
void write_file_bytes(const std::string& path, const Bytes& bytes);
void write_file_text(const std::string& path, const std::string& text);
Bytes to_bytes(const std::string& text);
// How many times part occurs in text, overlaps counted.
std::size_t count_of(const std::string& text, const std::string& part);

struct ProgramResult {
  int exit_code = -1;      // -1 when the program did not exit normally
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // killed at the time limit
  std::string output;      // everything written to stdout (on Windows with CR LF as LF)
  std::string errors;      // everything written to stderr (likewise)
};

// Runs the program with the arguments in the directory, feeding `input` on
// stdin (then end of input). With a limit, a program still running after
// limit_seconds is killed (timed_out). The path of a program built into
// build/bin is program_path("tvsolo").
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& directory, const std::string& input = "",
                          int limit_seconds = 0);
std::string program_path(const std::string& name);

// POSIX only. As run_program, but the program is ended with SIGKILL once
// `after` has passed, wherever it is (timed_out tells that it was).
ProgramResult run_program_killed_after(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& directory, const std::string& input,
                                       std::chrono::microseconds after);

// Sets the environment variable for the programs run from now on; a null
// value removes it.
void set_environment(const std::string& name, const char* value);

// Whether the program was ended abruptly, as a power failure or a kill would
// end it (os_end_process_abruptly): SIGKILL on POSIX, exit code 137 on Windows.
bool ended_abruptly(const ProgramResult& result);

// True when the tests run under Wine, which does not do everything Windows
// does (it does not enforce region locks on transfers).
bool running_under_wine();

struct ChildOutcome {
  std::string reported;  // what the child wrote to its report descriptor
  int exit_code = -1;    // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if any
};

// POSIX only. Runs `body` in a forked child, which ends with _exit(0) when body returns.
// The body writes what the test should see to the descriptor it is given;
// the parent collects it and how the child ended. For behaviour that ends a
// process (signals, exits) or that must happen in another process.
ChildOutcome run_in_child(const std::function<void(int report_fd)>& body);
// Writes the text to the descriptor; false when it could not.
bool report(int report_fd, const std::string& text);
