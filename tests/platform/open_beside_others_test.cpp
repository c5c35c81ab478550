// The reading open beside others: which opens it admits and which admit it,
// between two programs and between two handles of one program; its reads
// see other handles' writes at once, it never writes, and its region locks
// exclude other programs' locks as theirs exclude its own.
#include <gtest/gtest.h>

#include "platform/os_files.h"
#include "tests/platform/share_mode_name.h"
#include "tests/support/other_program.h"
#include "tests/support/test_support.h"

namespace {

struct BesideCase {
  ShareMode other;
  bool admitted;  // either way round
};

// A reader that denies nothing: only an exclusive opener keeps it out, and
// it keeps out only an exclusive opener. The share-mode table of the
// programs' own opens is not touched by it.
constexpr BesideCase beside_matrix[] = {
    {ShareMode::shared, true},
    {ShareMode::read_only, true},
    {ShareMode::exclusive, false},
};

class OpenBesideOthers : public ::testing::Test {
 protected:
  void SetUp() override { write_file_bytes(path, to_bytes("0123456789")); }
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
};

TEST_F(OpenBesideOthers, SecondHandleOfThisProgram) {
  for (const BesideCase& c : beside_matrix) {
    SCOPED_TRACE(name_of(c.other));
    int first = os_file_open(path.c_str(), c.other);
    ASSERT_GE(first, 0);
    int beside = os_file_open_beside_others(path.c_str());
    EXPECT_EQ(beside >= 0, c.admitted);
    if (beside >= 0) {
      EXPECT_EQ(os_file_close(beside), 0);
    }
    EXPECT_EQ(os_file_close(first), 0);

    beside = os_file_open_beside_others(path.c_str());
    ASSERT_GE(beside, 0);
    int second = os_file_open(path.c_str(), c.other);
    EXPECT_EQ(second >= 0, c.admitted);
    if (second >= 0) {
      EXPECT_EQ(os_file_close(second), 0);
    }
    EXPECT_EQ(os_file_close(beside), 0);
  }
  // Two readers beside others admit each other.
  int a = os_file_open_beside_others(path.c_str());
  int b = os_file_open_beside_others(path.c_str());
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  EXPECT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_file_close(b), 0);
}

TEST_F(OpenBesideOthers, SecondProgram) {
  OtherProgram other;
  ASSERT_TRUE(other.running());
  for (const BesideCase& c : beside_matrix) {
    SCOPED_TRACE(name_of(c.other));
    int theirs = other.open(path, c.other);
    ASSERT_GE(theirs, 0);
    int beside = os_file_open_beside_others(path.c_str());
    EXPECT_EQ(beside >= 0, c.admitted);
    if (beside >= 0) {
      EXPECT_EQ(os_file_close(beside), 0);
    }
    EXPECT_EQ(other.close(theirs), 0);

    beside = os_file_open_beside_others(path.c_str());
    ASSERT_GE(beside, 0);
    theirs = other.open(path, c.other);
    ASSERT_NE(theirs, -2) << "the other program is gone";
    EXPECT_EQ(theirs >= 0, c.admitted);
    if (theirs >= 0) {
      EXPECT_EQ(other.close(theirs), 0);
    }
    EXPECT_EQ(os_file_close(beside), 0);
  }
  // And the other program's reader beside others keeps out our exclusive open.
  int theirs = other.open_beside_others(path);
  ASSERT_GE(theirs, 0);
  EXPECT_LT(os_file_open(path.c_str(), ShareMode::exclusive), 0);
  int shared = os_file_open(path.c_str(), ShareMode::shared);
  EXPECT_GE(shared, 0);
  EXPECT_EQ(os_file_close(shared), 0);
  EXPECT_EQ(other.close(theirs), 0);
}

// Every read goes to the file, so a change written through another handle
// is seen by the next read;
// and no write goes through.
TEST_F(OpenBesideOthers, ReadsAfreshAndNeverWrites) {
  int writer = os_file_open(path.c_str(), ShareMode::shared);
  int beside = os_file_open_beside_others(path.c_str());
  ASSERT_GE(writer, 0);
  ASSERT_GE(beside, 0);
  char bytes[4] = {};
  ASSERT_EQ(os_file_seek(beside, 2), 0);
  ASSERT_EQ(os_file_read(beside, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "2345");
  ASSERT_EQ(os_file_seek(writer, 3), 0);
  ASSERT_EQ(os_file_write(writer, "AB", 2), 2);
  ASSERT_EQ(os_file_seek(beside, 2), 0);
  ASSERT_EQ(os_file_read(beside, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "2AB5");

  ASSERT_EQ(os_file_seek(beside, 0), 0);
  EXPECT_LT(os_file_write(beside, "zz", 2), 0);
  EXPECT_EQ(os_file_close(beside), 0);
  EXPECT_EQ(os_file_close(writer), 0);
  EXPECT_EQ(read_file_bytes(path), to_bytes("012AB56789"));
}

// The region locks of the reader are the lock space's, as a register's are:
// a byte it holds is refused to another program and the other way round.
TEST_F(OpenBesideOthers, RegionLocksExcludeOtherPrograms) {
  OtherProgram other;
  ASSERT_TRUE(other.running());
  int theirs = other.open(path, ShareMode::shared);
  ASSERT_GE(theirs, 0);
  int beside = os_file_open_beside_others(path.c_str());
  ASSERT_GE(beside, 0);
  constexpr std::uint32_t positions[] = {5, 3u << 24, (3u << 24) + 5};
  for (std::uint32_t p : positions) {
    SCOPED_TRACE(p);
    ASSERT_EQ(os_lock_byte(beside, p), 0);
    EXPECT_EQ(os_lock_byte(beside, p), 0);  // held already
    EXPECT_EQ(other.lock(theirs, p), -1);
    ASSERT_EQ(os_unlock_byte(beside, p), 0);
    ASSERT_EQ(other.lock(theirs, p), 0);
    EXPECT_EQ(os_lock_byte(beside, p), -1);
    ASSERT_EQ(other.unlock(theirs, p), 0);
    EXPECT_EQ(os_lock_byte(beside, p), 0);
    ASSERT_EQ(os_unlock_byte(beside, p), 0);
  }
  EXPECT_EQ(os_file_close(beside), 0);
  EXPECT_EQ(other.close(theirs), 0);
}

}  // namespace
