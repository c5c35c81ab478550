// Keys and lines taken from a pipe or a file: one unbuffered stream, read in
// order, nothing read ahead.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "tests/support/test_support.h"

namespace {

// Runs `script` in a child whose stdin is a file holding `input`: k reads a
// key, L a line into a 12-byte buffer, s a line into a 5-byte buffer (each
// line buffer starts as "=" to show when it is left alone). Returns what the
// reads gave, and in `consumed` how far the child moved the file's offset.
std::string run_script(const std::string& input, const std::string& script,
                       off_t* consumed = nullptr) {
  TempDir dir;
  write_file_text(dir.file("in"), input);
  int in = ::open(dir.file("in").c_str(), O_RDONLY);
  int results[2];
  if (in < 0 || ::pipe(results) != 0) return "setup failed";
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::close(results[0]);
    std::string out;
    for (char op : script) {
      if (op == 'k') {
        out += std::to_string(console_read_key()) + " ";
      } else {
        char line[12] = "=";
        std::size_t size = op == 's' ? 5 : sizeof line;
        int got = console_read_line(line, size);
        out += (got ? "[" : "!") + std::string(line) + (got ? "] " : "! ");
      }
    }
    if (::write(results[1], out.data(), out.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(results[1]);
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(results[0], chunk, sizeof chunk)) > 0) out.append(chunk, n);
  ::close(results[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (consumed) *consumed = ::lseek(in, 0, SEEK_CUR);
  ::close(in);
  return out;
}

TEST(ConsoleStream, KeysAndLinesComeInOrder) {
  struct Case {
    const char* input;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      // A key is one byte; CR and LF are both Enter.
      {"aY\r\n", "kkkk", "97 89 13 -1 "},
      {"\n\n", "kk", "13 13 "},
      {"\r\r", "kk", "13 13 "},
      // CR LF is one Enter, whichever read comes next.
      {"\r\nx", "kk", "13 120 "},
      {"\r\n1234\r\nN", "kLk", "13 [1234] 78 "},
      {"1234\r\n\r\n", "LL", "[1234] [] "},
      // A line read takes the whole line and nothing after it.
      {"1234\nx", "Lk", "[1234] 120 "},
      {"\nx", "Lk", "[] 120 "},
      // Too long: cut to the buffer, the rest of the line dropped.
      {"abcdefgh\nz", "sk", "[abcd] 122 "},
      // The last line may lack its line end.
      {"y", "kLk", "121 !=! -1 "},
      {"12", "L", "[12] "},
      // End of input: keys are console_no_key, lines leave the buffer alone.
      {"", "kLk", "-1 !=! -1 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_script(c.input, c.script), c.expected) << "input " << c.input;
}

TEST(ConsoleStream, NothingIsReadAhead) {
  off_t consumed = 0;
  run_script("ab\ncd\nrest", "k", &consumed);
  EXPECT_EQ(consumed, 1);
  run_script("ab\ncd\nrest", "kL", &consumed);
  EXPECT_EQ(consumed, 3);
  run_script("a\r\nrest", "kkk", &consumed);
  EXPECT_EQ(consumed, 4);  // the dropped LF and the key after it
}

TEST(ConsoleStream, OutputIsFlushedBeforeEveryRead) {
  // A prompt without a line end sits in stdio's buffer until the read flushes it.
  TempDir dir;
  write_file_text(dir.file("in"), "x\nline\n");
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(dir.file("in").c_str(), O_RDONLY);
    int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    char line[12];
    std::printf("key? ");
    static_cast<void>(console_read_key());  // only the flush before the read is looked at
    Bytes seen = read_file_bytes(dir.file("out"));
    std::printf("line? ");
    static_cast<void>(console_read_line(line, sizeof line));  // only the flush before the read is looked at
    Bytes seen_after = read_file_bytes(dir.file("out"));
    _exit(seen == to_bytes("key? ") && seen_after == to_bytes("key? line? ") ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ConsoleBreak, HeldBreakTakesEffectAtTheRelease) {
  ChildOutcome child = run_in_child([](int out) {
    console_hold_break();
    console_hold_break();  // nested: still held after the inner release
    ::raise(SIGINT);
    console_release_break();
    ::raise(SIGTERM);
    if (!report(out, "survived")) _exit(3);
    console_release_break();
    if (!report(out, " released")) _exit(3);
  });
  EXPECT_EQ(child.reported, "survived");
  EXPECT_TRUE(child.signal == SIGINT || child.signal == SIGTERM) << child.signal;
}

}  // namespace
