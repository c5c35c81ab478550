// The console on a real terminal (a pseudo-terminal): keys without echo and
// without Enter, lines with the terminal's echo and editing, and Ctrl-C
// ending the program with the terminal's settings put back.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/console/console.h"

namespace {

// Reads the terminal's output until `text` has appeared (or 5 s passed).
bool read_until(int master, std::string& seen, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (seen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char chunk[256];
      ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) return seen.find(text) != std::string::npos;
      seen.append(chunk, n);
    }
  }
  return true;
}

std::string read_result(int fd) {
  std::string out;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') out += c;
  return out;
}

bool wait_for_key_mode(int master) {
  for (int i = 0; i < 500; ++i) {
    termios t;
    if (::tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void report(int fd, const std::string& text) {
  std::string line = text + "\n";
  if (::write(fd, line.data(), line.size()) < 0) _exit(3);
}

TEST(ConsoleTerminal, KeysLinesAndTheBreakKey) {
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  int master = -1;
  std::fflush(nullptr);
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGINT, SIG_DFL);  // not inherited as ignored from a background job
    ::close(results[0]);
    termios before, after;
    ::tcgetattr(0, &before);
    std::printf("P1>");
    report(results[1], std::to_string(console_read_key()));
    std::printf("P2>");
    report(results[1], std::to_string(console_read_key()));
    std::printf("P3>");
    char line[12] = "=";
    int got = console_read_line(line, sizeof line);
    report(results[1], std::to_string(got) + line);
    ::tcgetattr(0, &after);
    bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag;
    report(results[1], same ? "restored" : "changed");
    std::printf("P4>");
    static_cast<void>(console_read_key());  // the break key ends the program in this read
    report(results[1], "break did not end the program");
    _exit(0);
  }
  ::close(results[1]);
  std::string seen;

  ASSERT_TRUE(read_until(master, seen, "P1>")) << seen;  // flushed before the wait
  // Typed before the switch to key mode, the x would be echoed as typed ahead.
  ASSERT_TRUE(wait_for_key_mode(master));
  ASSERT_EQ(::write(master, "x", 1), 1);
  EXPECT_EQ(read_result(results[0]), "120");  // no Enter needed
  ASSERT_TRUE(read_until(master, seen, "P2>"));
  EXPECT_EQ(seen, "P1>P2>");  // the x was not echoed
  ASSERT_TRUE(wait_for_key_mode(master));
  ASSERT_EQ(::write(master, "\r", 1), 1);
  EXPECT_EQ(read_result(results[0]), "13");

  ASSERT_TRUE(read_until(master, seen, "P3>"));
  ASSERT_EQ(::write(master, "12\x7f" "34\r", 6), 6);  // DEL erases the 2
  EXPECT_EQ(read_result(results[0]), "1134");
  EXPECT_EQ(read_result(results[0]), "restored");
  EXPECT_NE(seen.find("P3>"), std::string::npos);
  ASSERT_TRUE(read_until(master, seen, "34"));  // the line was echoed

  ASSERT_TRUE(read_until(master, seen, "P4>"));
  ASSERT_TRUE(wait_for_key_mode(master));
  ASSERT_EQ(::write(master, "\x03", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(read_result(results[0]), "");  // nothing after the break
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  termios now;
  ASSERT_EQ(::tcgetattr(master, &now), 0);
  EXPECT_TRUE(now.c_lflag & ICANON);
  EXPECT_TRUE(now.c_lflag & ECHO);
  EXPECT_TRUE(now.c_iflag & ICRNL);
  ::close(master);
  ::close(results[0]);
}

}  // namespace
