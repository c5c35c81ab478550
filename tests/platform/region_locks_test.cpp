// One-byte region locks: exclusive between programs and between handles of
// one program, dropped by close. (What they do to transfers differs between
// systems: region_locks_posix_test.cpp, region_locks_windows_test.cpp.)
#include <gtest/gtest.h>

#include "platform/os_files.h"
#include "tests/support/other_program.h"
#include "tests/support/test_support.h"

namespace {

class RegionLocks : public ::testing::Test {
 protected:
  void SetUp() override { write_file_bytes(path, to_bytes("0123456789")); }
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
};

// Lock positions that the file layer uses: a record of file 0, a header lock
// of file 3 (3 << 24), a slot of file 3, and the very last position.
constexpr std::uint32_t positions[] = {5, 3u << 24, (3u << 24) + 5, 0xFFFFFFFFu};

TEST_F(RegionLocks, HeldByAnotherProgram) {
  int h = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(h, 0);
  OtherProgram other;
  int c = other.open(path, ShareMode::shared);
  ASSERT_GE(c, 0);
  for (std::uint32_t p : positions) ASSERT_EQ(os_lock_byte(h, p), 0);
  for (std::uint32_t p : positions) EXPECT_EQ(other.lock(c, p), -1) << p;
  EXPECT_EQ(other.lock(c, 6), 0);  // a neighbouring byte is free
  for (std::uint32_t p : positions) ASSERT_EQ(os_unlock_byte(h, p), 0);
  for (std::uint32_t p : positions) EXPECT_EQ(other.lock(c, p), 0) << p;
  // Now the other program holds them.
  for (std::uint32_t p : positions) EXPECT_EQ(os_lock_byte(h, p), -1) << p;
  EXPECT_EQ(other.close(c), 0);  // closing drops them
  for (std::uint32_t p : positions) EXPECT_EQ(os_lock_byte(h, p), 0) << p;
  EXPECT_EQ(os_file_close(h), 0);
}

// A program that ends without unlocking leaves nothing held.
TEST_F(RegionLocks, EndOfTheHolderReleases) {
  int h = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(h, 0);
  {
    OtherProgram other;
    int c = other.open(path, ShareMode::shared);
    ASSERT_GE(c, 0);
    ASSERT_EQ(other.lock(c, 3), 0);
    EXPECT_EQ(os_lock_byte(h, 3), -1);
  }
  EXPECT_EQ(os_lock_byte(h, 3), 0);
  EXPECT_EQ(os_file_close(h), 0);
}

TEST_F(RegionLocks, BelongToTheHandleNotTheProgram) {
  int a = os_file_open(path.c_str(), ShareMode::shared);
  int b = os_file_open(path.c_str(), ShareMode::shared);
  int c = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  EXPECT_EQ(os_lock_byte(a, 100), 0);
  EXPECT_EQ(os_lock_byte(b, 100), -1);
  EXPECT_EQ(os_lock_byte(b, 101), 0);
  EXPECT_EQ(os_lock_byte(a, 101), -1);
  // Unlocking through another handle does not release a's lock.
  EXPECT_EQ(os_unlock_byte(b, 100), 0);
  EXPECT_EQ(os_lock_byte(c, 100), -1);
  // Closing a drops a's lock only.
  EXPECT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_lock_byte(c, 100), 0);
  EXPECT_EQ(os_lock_byte(c, 101), -1);
  EXPECT_EQ(os_file_close(b), 0);
  EXPECT_EQ(os_file_close(c), 0);
}

TEST_F(RegionLocks, ReadOnlyHandlesLockExclusivelyToo) {
  int r1 = os_file_open(path.c_str(), ShareMode::read_only);
  int r2 = os_file_open(path.c_str(), ShareMode::read_only);
  ASSERT_GE(r1, 0);
  ASSERT_GE(r2, 0);
  EXPECT_EQ(os_lock_byte(r1, 7), 0);
  EXPECT_EQ(os_lock_byte(r2, 7), -1);
  EXPECT_EQ(os_lock_byte(r1, 7), 0);  // the holder may lock it again
  {
    OtherProgram other;
    int r = other.open(path, ShareMode::read_only);
    ASSERT_GE(r, 0);
    EXPECT_EQ(other.lock(r, 7), -1);
    EXPECT_EQ(other.lock(r, 8), 0);
  }
  // The refused attempt of r2 did not disturb r1's lock.
  EXPECT_EQ(os_lock_byte(r2, 7), -1);
  EXPECT_EQ(os_unlock_byte(r1, 7), 0);
  EXPECT_EQ(os_lock_byte(r2, 7), 0);
  EXPECT_EQ(os_lock_byte(r1, 7), -1);
  EXPECT_EQ(os_file_close(r1), 0);
  EXPECT_EQ(os_file_close(r2), 0);
}

// No handle is no busy byte: waiting would never make it one.
TEST_F(RegionLocks, BadHandles) {
  EXPECT_EQ(os_lock_byte(-1, 0), os_lock_failed);
  EXPECT_EQ(os_unlock_byte(77, 0), os_lock_failed);
}

}  // namespace
