// Region locks on Windows are the system's mandatory locks: while one handle
// holds a byte, transfers of it through any other handle fail, as they did
// on the networks the upper layers were written for. The holder's own
// transfers, and the sharing modes, are not touched.
#include <gtest/gtest.h>

#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

TEST(RegionLocksWindows, BlockOtherHandlesTransfersOfTheByte) {
  if (running_under_wine()) GTEST_SKIP() << "Wine does not enforce region locks on transfers";
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  write_file_bytes(path, to_bytes("0123456789"));
  int a = os_file_open(path.c_str(), ShareMode::shared);
  int b = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(os_lock_byte(a, 3), 0);
  char bytes[4] = {};
  ASSERT_EQ(os_file_seek(b, 2), 0);
  EXPECT_EQ(os_file_read(b, bytes, 4), -1);
  ASSERT_EQ(os_file_seek(b, 3), 0);
  EXPECT_EQ(os_file_write(b, "x", 1), -1);
  ASSERT_EQ(os_file_seek(b, 5), 0);
  EXPECT_EQ(os_file_read(b, bytes, 2), 2);  // the bytes beside it are free
  ASSERT_EQ(os_file_seek(a, 2), 0);
  EXPECT_EQ(os_file_read(a, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "2345");
  int c = os_file_open(path.c_str(), ShareMode::shared);
  EXPECT_GE(c, 0);
  EXPECT_EQ(os_file_close(c), 0);
  ASSERT_EQ(os_unlock_byte(a, 3), 0);
  ASSERT_EQ(os_file_seek(b, 2), 0);
  EXPECT_EQ(os_file_read(b, bytes, 4), 4);
  EXPECT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_file_close(b), 0);
}

}  // namespace
