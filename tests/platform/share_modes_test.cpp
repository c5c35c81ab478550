// Sharing modes: which second open of a file a first open admits, between
// two programs and between two handles of one program.
#include <gtest/gtest.h>

#include "platform/os_files.h"
#include "tests/platform/share_mode_name.h"
#include "tests/support/other_program.h"
#include "tests/support/test_support.h"

namespace {

struct ShareCase {
  ShareMode first;
  ShareMode second;
  bool admitted;
};

constexpr ShareCase share_matrix[] = {
    {ShareMode::shared, ShareMode::shared, true},
    {ShareMode::shared, ShareMode::read_only, false},
    {ShareMode::shared, ShareMode::exclusive, false},
    {ShareMode::read_only, ShareMode::shared, false},
    {ShareMode::read_only, ShareMode::read_only, true},
    {ShareMode::read_only, ShareMode::exclusive, false},
    {ShareMode::exclusive, ShareMode::shared, false},
    {ShareMode::exclusive, ShareMode::read_only, false},
    {ShareMode::exclusive, ShareMode::exclusive, false},
};

class ShareModes : public ::testing::Test {
 protected:
  void SetUp() override { write_file_bytes(path, to_bytes("0123456789")); }
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
};

TEST_F(ShareModes, SecondHandleOfThisProgram) {
  for (const ShareCase& c : share_matrix) {
    SCOPED_TRACE(std::string(name_of(c.first)) + " then " + name_of(c.second));
    int first = os_file_open(path.c_str(), c.first);
    ASSERT_GE(first, 0);
    int second = os_file_open(path.c_str(), c.second);
    EXPECT_EQ(second >= 0, c.admitted);
    if (second >= 0) {
      EXPECT_EQ(os_file_close(second), 0);
    }
    EXPECT_EQ(os_file_close(first), 0);
    // Once the first is closed, the refused mode is admitted.
    int again = os_file_open(path.c_str(), c.second);
    EXPECT_GE(again, 0);
    EXPECT_EQ(os_file_close(again), 0);
  }
}

// Both ways round: our open admits or refuses the other program's, and the
// other program's admits or refuses ours.
TEST_F(ShareModes, SecondProgram) {
  OtherProgram other;
  ASSERT_TRUE(other.running());
  for (const ShareCase& c : share_matrix) {
    SCOPED_TRACE(std::string(name_of(c.first)) + " then " + name_of(c.second));
    int first = os_file_open(path.c_str(), c.first);
    ASSERT_GE(first, 0);
    int theirs = other.open(path, c.second);
    ASSERT_NE(theirs, -2) << "the other program is gone";
    EXPECT_EQ(theirs >= 0, c.admitted);
    if (theirs >= 0) {
      EXPECT_EQ(other.close(theirs), 0);
    }
    EXPECT_EQ(os_file_close(first), 0);

    theirs = other.open(path, c.first);
    ASSERT_GE(theirs, 0);
    int second = os_file_open(path.c_str(), c.second);
    EXPECT_EQ(second >= 0, c.admitted);
    if (second >= 0) {
      EXPECT_EQ(os_file_close(second), 0);
    }
    EXPECT_EQ(other.close(theirs), 0);
  }
}

// A refused open must not leave its claims behind: after a refused exclusive
// open, another shared open is still admitted.
TEST_F(ShareModes, RefusedOpenLeavesNoClaim) {
  int shared = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(shared, 0);
  EXPECT_LT(os_file_open(path.c_str(), ShareMode::exclusive), 0);
  EXPECT_LT(os_file_open(path.c_str(), ShareMode::read_only), 0);
  int other = os_file_open(path.c_str(), ShareMode::shared);
  EXPECT_GE(other, 0);
  EXPECT_EQ(os_file_close(shared), 0);
  EXPECT_EQ(os_file_close(other), 0);
  int exclusive = os_file_open(path.c_str(), ShareMode::exclusive);
  EXPECT_GE(exclusive, 0);
  EXPECT_EQ(os_file_close(exclusive), 0);
}

// Two programs opening exclusive at the same moment: at most one gets the file.
TEST_F(ShareModes, RacingOpenersNeverBothSucceed) {
  OtherProgram other;
  ASSERT_TRUE(other.running());
  int both = 0, wins = 0;
  for (int round = 0; round < 200; ++round) {
    other.send("open " + path + " exclusive");
    int h = os_file_open(path.c_str(), ShareMode::exclusive);
    int other_got = other.answer();
    ASSERT_NE(other_got, -2) << "the other program is gone";
    both += (h >= 0 && other_got >= 0);
    wins += (h >= 0 || other_got >= 0);
    if (h >= 0) { EXPECT_EQ(os_file_close(h), 0); }
    if (other_got >= 0) {
      ASSERT_EQ(other.close(other_got), 0);
    }
  }
  EXPECT_EQ(both, 0);
  EXPECT_GT(wins, 0);
}

TEST_F(ShareModes, OpenFailures) {
  EXPECT_EQ(os_file_open(dir.file("MISSING.DAT").c_str(), ShareMode::shared), -1);
  EXPECT_EQ(os_file_open(dir.path().c_str(), ShareMode::read_only), -1);  // a directory
  EXPECT_EQ(os_file_open(nullptr, ShareMode::shared), -1);
  // Opening never creates the file.
  EXPECT_FALSE(file_exists(dir.file("MISSING.DAT")));
}

TEST_F(ShareModes, HandlesAreSmallAndReused) {
  int a = os_file_open(path.c_str(), ShareMode::shared);
  int b = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_file_close(a), -1);  // no longer open
  int c = os_file_open(path.c_str(), ShareMode::shared);
  EXPECT_EQ(c, a);
  EXPECT_EQ(os_file_close(b), 0);
  EXPECT_EQ(os_file_close(c), 0);
  EXPECT_EQ(os_file_close(12345), -1);
  EXPECT_EQ(os_file_close(-1), -1);
}

}  // namespace
