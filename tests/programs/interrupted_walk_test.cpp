// A walk of tvaudit or tvmend ended by a signal while it waits at a prompt
// (Ctrl-C, a hang-up, a termination) still writes its summary to standard
// error, with what it had written and deleted so far, and ends by that
// signal; standard output is what it printed up to the prompt.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/programs/program_texts.h"
#include "tests/support/test_support.h"
#include "tools/sampledb/sample_database.h"

namespace {

struct Interrupted {
  std::string output;
  std::string errors;
  bool reached_prompt = false;
  int signal = 0;  // the signal that ended it, 0 when it exited
};

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The state letter of a process ('S' while it sleeps, in a read say).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= line.size() ? '?' : line[end_of_name + 2];
}

// Bytes written to the pipe that its reader has not taken yet.
int unread_bytes(int pipe_end) {
  int count = 0;
  return ::ioctl(pipe_end, FIONREAD, &count) == 0 ? count : -1;
}

// Runs the program in `dir` with `input` on a pipe that stays open, waits
// until its standard output ends with `prompt`, then sends `sig`.
Interrupted interrupt_at_prompt(const std::string& program, const std::string& letter, const std::string& dir,
                                const std::string& input, const std::string& prompt, int sig) {
  Interrupted result;
  TempDir scratch;
  const std::string out_path = scratch.file("stdout");
  const std::string err_path = scratch.file("stderr");
  int in[2];
  if (::pipe(in) != 0) return result;
  const std::string path = program_path(program);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
    ::dup2(in[0], 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(in[1]);
    execl(path.c_str(), path.c_str(), letter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(in[0]);
  if (pid < 0) {
    ::close(in[1]);
    return result;
  }
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "input";
  // At the prompt that the input leads to, the program has taken every key
  // stroke, shows the prompt last and sleeps in its read. An earlier prompt
  // of the same text (the input not yet all read, on a loaded machine) is not
  // it: the answers are still in the pipe, or the program still runs.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int quiet_looks = 0;
  std::string seen;
  while (std::chrono::steady_clock::now() < give_up && quiet_looks < 3) {
    const std::string shown = text_of(out_path);
    const bool at_prompt =
        shown.size() >= prompt.size() && shown.compare(shown.size() - prompt.size(), prompt.size(), prompt) == 0;
    const bool waiting = at_prompt && unread_bytes(in[1]) == 0 && process_state(pid) == 'S';
    quiet_looks = waiting && shown == seen ? quiet_looks + 1 : 0;
    seen = shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.reached_prompt = quiet_looks >= 3;
  ::kill(pid, result.reached_prompt ? sig : SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.output = text_of(out_path);
  result.errors = text_of(err_path);
  return result;
}

TEST(InterruptedWalk, TheSummaryIsWrittenWhenASignalEndsTheWalkAtAPrompt) {
  struct Case {
    const char* what;
    const char* program;
    std::string input;
    std::string prompt;
    std::string counts;  // the summary from the faulty count on
  };
  const Case cases[] = {
      {"tvaudit at its first confirmation", "tvaudit", " ", confirm, "1 faulty, 0 written, 0 deleted, 0 skipped, 0 failed"},
      {"tvaudit after one record written", "tvaudit", " \r", confirm,
       "2 faulty, 1 written, 0 deleted, 0 skipped, 0 failed"},
      {"tvmend at the key prompt", "tvmend", " n", ": ", "1 faulty, 0 written, 0 deleted, 0 skipped, 0 failed"},
      {"tvmend after a renumbered record", "tvmend", " n2001\r\r", ": ",
       "2 faulty, 1 written, 0 deleted, 0 skipped, 0 failed"},
      {"tvmend after a skipped one", "tvmend", " n2001\rx", ": ", "2 faulty, 0 written, 0 deleted, 1 skipped, 0 failed"},
  };
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(sig));
      TempDir dir;
      ASSERT_EQ(write_sample_database(dir.path()), "");
      const Interrupted run = interrupt_at_prompt(c.program, "I", dir.path(), c.input, c.prompt, sig);
      ASSERT_TRUE(run.reached_prompt) << run.output;
      EXPECT_EQ(run.signal, sig);
      const std::string last = run.errors.substr(run.errors.rfind('\n', run.errors.size() - 2) + 1);
      EXPECT_EQ(last.rfind(std::string(c.program) + ": file 1: ", 0), 0u) << run.errors;
      EXPECT_NE(last.find(" records read, " + c.counts +
                          "; the walk was interrupted: the rest of the file was not examined\n"),
                std::string::npos)
          << run.errors;
      EXPECT_EQ(run.output.find("interrupted"), std::string::npos);
    }
  }
  // Before the walk there is nothing to sum up.
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const Interrupted early = interrupt_at_prompt("tvmend", "I", dir.path(), "", note, SIGTERM);
  ASSERT_TRUE(early.reached_prompt);
  EXPECT_EQ(early.signal, SIGTERM);
  EXPECT_EQ(early.errors, "");
}

}  // namespace
