// The lock notice and the key-change prompt, with answers from a file.
#include "tools/common/console_routines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(LockNotice, PrintedOnlyWhenAsked) {
  // Empties stdio's buffer first, so that earlier output does not land in the capture.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  show_lock_notice(0);
  show_lock_notice(1);
  show_lock_notice(0);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Record is locked! Retrying... Please idle all other registers.\n");
}

TEST(KeyChangePrompt, StoresTheLineWithoutItsEnd) {
  TempDir dir;
  // Four lines: a normal one, an empty one, one longer than the buffer, and one without a line
  // end.
  write_file_text(dir.file("answers"), "1234\n\n123456789012345\nrest");
  // Keeps the real stdin, since descriptor 0 is shared by the whole test process.
  int saved_stdin = ::dup(0);
  int in = ::open(dir.file("answers").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  ::dup2(in, 0);

  char answer[key_answer_size] = "990000";
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  prompt_key_change("  12x4", "Item Number", "  12x4", answer);
  std::string first = answer;
  prompt_key_change("  12x4", "Item Number", "  12x4", answer);
  std::string second = answer;
  prompt_key_change("a", "b", "c", answer);
  std::string third = answer;
  prompt_key_change("a", "b", "c", answer);  // "rest", then the input ends
  // A fresh value tells a kept answer from "rest". It also shows that the long line's tail was
  // dropped: left in the input, "2345" would be the fourth answer and "rest" the fifth.
  std::strcpy(answer, "990003");
  prompt_key_change("a", "b", "c", answer);  // nothing left: answer kept
  std::fflush(stdout);
  std::string printed = ::testing::internal::GetCapturedStdout();

  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ::close(in);
  EXPECT_EQ(first, "1234");
  EXPECT_EQ(second, "");
  EXPECT_EQ(third, "12345678901");  // cut to the buffer
  EXPECT_STREQ(answer, "990003");
  const std::string item = "  12x4  Item Number  =>   12x4: ";
  const std::string other = "a  b  => c: ";
  // Five prompts for five calls: the text appears even when no input is left.
  EXPECT_EQ(printed, item + item + other + other + other);
}

}  // namespace
