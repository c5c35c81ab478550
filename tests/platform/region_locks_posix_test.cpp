// Region locks on POSIX: open-file-description locks, advisory, so they never
// block a transfer; and the read-lock form a read_only handle uses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

class RegionLocksPosix : public ::testing::Test {
 protected:
  void SetUp() override { write_file_bytes(path, to_bytes("0123456789")); }
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
};

// Another read_only opener trying the byte holds a read lock on it for a
// moment before it sees the holder and withdraws. A holder that locks the
// byte again in that moment must keep it: the attempt succeeds, and the
// byte stays held once the other opener has withdrawn.
TEST_F(RegionLocksPosix, ReadOnlyHolderKeepsItsByteWhileAnotherTries) {
  int holder = os_file_open(path.c_str(), ShareMode::read_only);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(os_lock_byte(holder, 7), 0);
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock attempt {};
  attempt.l_type = F_RDLCK;
  attempt.l_whence = SEEK_SET;
  attempt.l_start = 7;
  attempt.l_len = 1;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &attempt), 0);  // announced, not yet tested
  EXPECT_EQ(os_lock_byte(holder, 7), 0);
  attempt.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &attempt), 0);  // withdrawn
  close(other);
  int r2 = os_file_open(path.c_str(), ShareMode::read_only);
  ASSERT_GE(r2, 0);
  EXPECT_EQ(os_lock_byte(r2, 7), -1);
  // Once unlocked it is gone for good: locking it again tests anew.
  EXPECT_EQ(os_unlock_byte(holder, 7), 0);
  EXPECT_EQ(os_lock_byte(r2, 7), 0);
  EXPECT_EQ(os_lock_byte(holder, 7), -1);
  EXPECT_EQ(os_file_close(r2), 0);
  EXPECT_EQ(os_file_close(holder), 0);
}

TEST_F(RegionLocksPosix, DoNotBlockTransfersOrSharing) {
  int a = os_file_open(path.c_str(), ShareMode::shared);
  int b = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (std::uint32_t p = 0; p < 10; ++p) ASSERT_EQ(os_lock_byte(a, p), 0);
  ASSERT_EQ(os_lock_byte(a, 0xFFFFFFFFu), 0);
  char bytes[4] = {};
  EXPECT_EQ(os_file_seek(b, 2), 0);
  EXPECT_EQ(os_file_write(b, "ab", 2), 2);
  EXPECT_EQ(os_file_seek(b, 1), 0);
  EXPECT_EQ(os_file_read(b, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "1ab4");
  // The locks do not touch the bytes that carry the sharing modes.
  int c = os_file_open(path.c_str(), ShareMode::shared);
  EXPECT_GE(c, 0);
  EXPECT_EQ(os_file_close(c), 0);
  EXPECT_LT(os_file_open(path.c_str(), ShareMode::exclusive), 0);
  EXPECT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_file_close(b), 0);
}

}  // namespace
