// Positioned reads and writes: each handle has its own position, transfers
// move it along, a read at the end of the file comes back short.
#include <gtest/gtest.h>

#include <string>

#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

// Each mode gets its own run of the body on a fresh ten-byte file, since the fixture is built anew
// for each parameter; the expected counts below rest on that length.
class PositionedIo : public ::testing::TestWithParam<ShareMode> {
 protected:
  void SetUp() override { write_file_bytes(path, to_bytes("abcdefghij")); }
  TempDir dir;
  // Initialised from dir, so dir must stay declared above it: members are built in the order of
  // their declaration.
  std::string path = dir.file("DATA.DAT");
};

TEST_P(PositionedIo, ReadsAtThePositionAndMovesIt) {
  int h = os_file_open(path.c_str(), GetParam());
  ASSERT_GE(h, 0);
  char b[16] = {};
  EXPECT_EQ(os_file_read(h, b, 3), 3);  // position 0 after open
  EXPECT_EQ(std::string(b, 3), "abc");
  EXPECT_EQ(os_file_read(h, b, 2), 2);
  EXPECT_EQ(std::string(b, 2), "de");
  EXPECT_EQ(os_file_seek(h, 8), 0);
  // Asks for bytes 8 to 12 of a file of 10: only 8 and 9 exist, so the count is 2 and the position
  // stops at 10, not 13.
  EXPECT_EQ(os_file_read(h, b, 5), 2);  // short at the end of the file
  EXPECT_EQ(std::string(b, 2), "ij");
  EXPECT_EQ(os_file_read(h, b, 5), 0);  // at the end
  // The seek must not lengthen the file either; the length check below still expects 10.
  EXPECT_EQ(os_file_seek(h, 1000), 0);  // beyond the end is a position too
  EXPECT_EQ(os_file_read(h, b, 1), 0);
  EXPECT_EQ(os_file_seek(h, 0), 0);
  EXPECT_EQ(os_file_read(h, b, 10), 10);
  EXPECT_EQ(std::string(b, 10), "abcdefghij");
  EXPECT_EQ(os_file_length(h), 10);
  EXPECT_EQ(os_file_close(h), 0);
}

INSTANTIATE_TEST_SUITE_P(AllModes, PositionedIo,
                         ::testing::Values(ShareMode::shared, ShareMode::read_only,
                                           ShareMode::exclusive));

// The first write covers 8 to 10, replacing "ij" and adding one byte (length 11); the second adds
// byte 11 without a seek (length 12).
TEST(PositionedWrites, WriteMovesPositionAndGrowsFile) {
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  write_file_bytes(path, to_bytes("abcdefghij"));
  int h = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(h, 0);
  EXPECT_EQ(os_file_seek(h, 8), 0);
  EXPECT_EQ(os_file_write(h, "XYZ", 3), 3);
  EXPECT_EQ(os_file_write(h, "!", 1), 1);  // goes on at 11
  EXPECT_EQ(os_file_length(h), 12);
  EXPECT_EQ(os_file_write(h, "", 0), 0);  // writes nothing, cuts nothing
  EXPECT_EQ(os_file_length(h), 12);
  EXPECT_EQ(os_file_close(h), 0);
  Bytes expected = to_bytes("abcdefghXYZ!");
  EXPECT_EQ(read_file_bytes(path), expected);
}

// The seek on a comes before b's first read, so a shared position would give 'e' there instead of
// 'a'.
TEST(PositionedWrites, HandlesKeepTheirOwnPositions) {
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  write_file_bytes(path, to_bytes("abcdefghij"));
  int a = os_file_open(path.c_str(), ShareMode::shared);
  int b = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  char c = 0;
  EXPECT_EQ(os_file_seek(a, 4), 0);
  EXPECT_EQ(os_file_read(b, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(os_file_write(b, "Q", 1), 1);  // b at 1
  // Handle a still stands at 4, although b has read byte 0 and written byte 1 since the seek.
  EXPECT_EQ(os_file_read(a, &c, 1), 1);
  EXPECT_EQ(c, 'e');
  EXPECT_EQ(os_file_seek(a, 1), 0);
  EXPECT_EQ(os_file_read(a, &c, 1), 1);  // a shared handle sees b's write
  EXPECT_EQ(c, 'Q');
  EXPECT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_file_close(b), 0);
}

TEST(PositionedWrites, ReadOnlyHandleRefusesWrites) {
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  write_file_bytes(path, to_bytes("abc"));
  int h = os_file_open(path.c_str(), ShareMode::read_only);
  ASSERT_GE(h, 0);
  EXPECT_EQ(os_file_write(h, "x", 1), -1);
  EXPECT_EQ(os_file_close(h), 0);
  // The refusal must also leave the file as it was, which the return value alone would not show.
  EXPECT_EQ(read_file_bytes(path), to_bytes("abc"));
}

TEST(PositionedWrites, BadHandles) {
  char b[1];
  EXPECT_EQ(os_file_seek(-1, 0), -1);
  EXPECT_EQ(os_file_read(99, b, 1), -1);
  EXPECT_EQ(os_file_write(99, b, 1), -1);
  EXPECT_EQ(os_file_length(99), -1);
}

}  // namespace
