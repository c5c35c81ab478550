// One-byte region locks: exclusive between programs and between handles of
// one program, dropped by close, never blocking transfers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os_files.h"
#include "tests/platform/child_process.h"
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
  SteppedChild child([&](const auto& wait_for_step, const auto& answer) {
    int c = os_file_open(path.c_str(), ShareMode::shared);
    wait_for_step();  // parent holds the locks
    char got = '1';
    for (std::uint32_t p : positions)
      if (os_lock_byte(c, p) != -1) got = '0';
    if (os_lock_byte(c, 6) != 0) got = '0';  // a neighbouring byte is free
    answer(got);
    wait_for_step();  // parent released them
    got = '1';
    for (std::uint32_t p : positions)
      if (os_lock_byte(c, p) != 0) got = '0';
    answer(got);
    wait_for_step();  // now the child holds them
    answer('1');
    wait_for_step();
    os_file_close(c);  // closing drops them
    answer('1');
  });
  for (std::uint32_t p : positions) ASSERT_EQ(os_lock_byte(h, p), 0);
  EXPECT_EQ(child.step(), '1');
  for (std::uint32_t p : positions) ASSERT_EQ(os_unlock_byte(h, p), 0);
  EXPECT_EQ(child.step(), '1');
  EXPECT_EQ(child.step(), '1');
  for (std::uint32_t p : positions) EXPECT_EQ(os_lock_byte(h, p), -1);
  EXPECT_EQ(child.step(), '1');
  for (std::uint32_t p : positions) EXPECT_EQ(os_lock_byte(h, p), 0);
  EXPECT_EQ(child.finish(), 0);
  os_file_close(h);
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
  os_file_close(b);
  os_file_close(c);
}

TEST_F(RegionLocks, ReadOnlyHandlesLockExclusivelyToo) {
  int r1 = os_file_open(path.c_str(), ShareMode::read_only);
  int r2 = os_file_open(path.c_str(), ShareMode::read_only);
  ASSERT_GE(r1, 0);
  ASSERT_GE(r2, 0);
  EXPECT_EQ(os_lock_byte(r1, 7), 0);
  EXPECT_EQ(os_lock_byte(r2, 7), -1);
  EXPECT_EQ(os_lock_byte(r1, 7), 0);  // the holder may lock it again
  int in_child = run_in_child([&] {
    int r = os_file_open(path.c_str(), ShareMode::read_only);
    return (r >= 0 && os_lock_byte(r, 7) == -1 && os_lock_byte(r, 8) == 0) ? 1 : 0;
  });
  EXPECT_EQ(in_child, 1);
  // The refused attempt of r2 did not disturb r1's lock.
  EXPECT_EQ(os_lock_byte(r2, 7), -1);
  EXPECT_EQ(os_unlock_byte(r1, 7), 0);
  EXPECT_EQ(os_lock_byte(r2, 7), 0);
  EXPECT_EQ(os_lock_byte(r1, 7), -1);
  os_file_close(r1);
  os_file_close(r2);
}

// Another read_only opener trying the byte holds a read lock on it for a
// moment before it sees the holder and withdraws. A holder that locks the
// byte again in that moment must keep it: the attempt succeeds, and the
// byte stays held once the other opener has withdrawn.
TEST_F(RegionLocks, ReadOnlyHolderKeepsItsByteWhileAnotherTries) {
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
  os_file_close(r2);
  os_file_close(holder);
}

TEST_F(RegionLocks, DoNotBlockTransfersOrSharing) {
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
  os_file_close(c);
  EXPECT_LT(os_file_open(path.c_str(), ShareMode::exclusive), 0);
  os_file_close(a);
  os_file_close(b);
}

TEST_F(RegionLocks, BadHandles) {
  EXPECT_EQ(os_lock_byte(-1, 0), -1);
  EXPECT_EQ(os_unlock_byte(77, 0), -1);
}

}  // namespace
