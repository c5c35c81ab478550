// The programs on a real terminal (a pseudo-terminal): key strokes taken at
// once and not echoed, the typed key echoed and edited by the terminal, Enter
// arriving as 13, and Ctrl-C ending the program with the terminal restored.
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/programs/tavrel_test_db.h"

namespace {

// A program running on the slave side of a fresh pseudo-terminal.
class TerminalRun {
 public:
  TerminalRun(const std::string& program, const std::string& letter, const std::string& dir) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    ::tcgetattr(master_, &at_start_);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(master_);
      if (::login_tty(slave) != 0 || ::chdir(dir.c_str()) != 0) _exit(127);
      // Started from a shell's background job, the test would pass on an
      // ignored Ctrl-C, which the program rightly keeps ignoring.
      ::signal(SIGINT, SIG_DFL);
      ::execl(program.c_str(), program.c_str(), letter.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(slave);
  }
  ~TerminalRun() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Reads the terminal until `text` has appeared after everything seen so far.
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen_.find(text, mark_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char chunk[512];
        ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) return false;
        seen_.append(chunk, static_cast<std::size_t>(n));
      }
    }
    mark_ = seen_.find(text, mark_) + text.size();
    return true;
  }
  // Waits until the program has switched the terminal to key mode.
  bool wait_for_key_mode() {
    for (int i = 0; i < 1000; ++i) {
      termios t;
      if (::tcgetattr(master_, &t) == 0 && !(t.c_lflag & (ICANON | ECHO))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int wait_status() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }
  const termios& settings_at_start() const { return at_start_; }
  termios settings() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool waited_ = false;
  std::string seen_;
  std::size_t mark_ = 0;
  termios at_start_{};
};

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t a = text.find(from);
  if (a == std::string::npos) return "<missing " + from + ">";
  a += from.size();
  std::size_t b = text.find(to, a);
  if (b == std::string::npos) return "<missing " + to + ">";
  return text.substr(a, b - a);
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    create_test_database(dir_.path());
    ASSERT_EQ(add_test_records(dir_.path(), RecordType::Inventory,
                          {clean_record(RecordType::Inventory, "  1A23")}),
              0);
  }
  TempDir dir_;
};

TEST_F(Terminal, KeysWithoutEchoOrEnterAndAnEditedLine) {
  TerminalRun run(program_path("tvmend"), "I", dir_.path());
  ASSERT_TRUE(run.started());
  const termios& before = run.settings_at_start();
  ASSERT_TRUE(run.wait_for("continue.\r\n"));
  ASSERT_TRUE(run.wait_for_key_mode());
  run.type("k");  // no Enter after it
  ASSERT_TRUE(run.wait_for("(Y/N) ?\r\n"));
  ASSERT_TRUE(run.wait_for_key_mode());
  run.type("n");
  ASSERT_TRUE(run.wait_for("1A23: "));
  run.type("12x\x7f" "34\r");  // DEL takes back the x
  ASSERT_TRUE(run.wait_for("skip\r\n"));
  ASSERT_TRUE(run.wait_for_key_mode());
  run.type("\r");
  ASSERT_TRUE(run.wait_for("Updated to Inventory data file.\r\n")) << run.seen();
  int status = run.wait_status();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The keys were not echoed; the line was, by the terminal.
  EXPECT_EQ(between(run.seen(), "continue.\r\n", "Automatic"), "\r\n");
  EXPECT_EQ(between(run.seen(), "(Y/N) ?\r\n", "Auto Item"), "");
  EXPECT_EQ(between(run.seen(), "1A23: ", "Press"), "12x\b \b34\r\n");
  EXPECT_EQ(between(run.seen(), "skip\r\n", "Updated"), "");
  RecordWalk walk = read_physical(dir_.path(), RecordType::Inventory);
  ASSERT_EQ(walk.records.size(), 1u);
  EXPECT_EQ(std::string(walk.records[0].begin(), walk.records[0].begin() + 6), "  1234");
  termios after = run.settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(Terminal, BreakKeyEndsTheProgramAndRestoresTheTerminal) {
  auto files = snapshot_files(dir_.path());
  struct Case {
    const char* program;
    const char* keys_before;  // typed before the break
    const char* wait_text;    // the prompt at which the break comes
    bool key_mode;
  };
  const Case cases[] = {
      {"tvaudit", "", "continue.\r\n", true},
      {"tvmend", "", "continue.\r\n", true},
      {"tvmend", "kn", "1A23: ", false},  // at the key-change line
  };
  for (const Case& c : cases) {
    TerminalRun run(program_path(c.program), "I", dir_.path());
    ASSERT_TRUE(run.started());
    const termios& before = run.settings_at_start();
    for (char key : std::string(c.keys_before)) {
      ASSERT_TRUE(run.wait_for_key_mode());
      run.type(std::string(1, key));
    }
    ASSERT_TRUE(run.wait_for(c.wait_text)) << c.program;
    if (c.key_mode) {
      ASSERT_TRUE(run.wait_for_key_mode());
    }
    run.type("\x03");
    int status = run.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status)) << c.program;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    termios after = run.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.program;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << c.program;
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
  }
  EXPECT_EQ(snapshot_files(dir_.path()), files);
}

}  // namespace
