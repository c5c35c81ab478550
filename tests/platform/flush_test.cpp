// Flush bookkeeping: which files the next flush puts on disk, deferral, and
// files closed before the flush.
#include <gtest/gtest.h>

#include "platform/flush_bookkeeping.h"
#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

class Flush : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file_bytes(a_path, to_bytes("aaaa"));
    write_file_bytes(b_path, to_bytes("bbbb"));
    os_flush_written_files();
  }
  void TearDown() override { os_set_flush_deferred(false); }
  TempDir dir;
  std::string a_path = dir.file("A.DAT");
  std::string b_path = dir.file("B.DAT");
};

TEST_F(Flush, OnlyWrittenFilesAwaitTheFlush) {
  int a = os_file_open(a_path.c_str(), ShareMode::shared);
  int b = os_file_open(b_path.c_str(), ShareMode::exclusive);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  char c;
  ASSERT_EQ(os_file_read(a, &c, 1), 1);
  EXPECT_EQ(os_files_awaiting_flush(), 0);
  ASSERT_EQ(os_file_write(a, "x", 1), 1);
  ASSERT_EQ(os_file_write(a, "y", 1), 1);
  ASSERT_EQ(os_file_write(b, "z", 1), 1);
  EXPECT_EQ(os_files_awaiting_flush(), 2);
  os_flush_written_files();
  EXPECT_EQ(os_files_awaiting_flush(), 0);
  // A written handle closed while flushes are not deferred is put on disk at
  // the close.
  ASSERT_EQ(os_file_write(a, "w", 1), 1);
  EXPECT_EQ(os_files_awaiting_flush(), 1);
  EXPECT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_files_awaiting_flush(), 0);
  EXPECT_EQ(os_file_close(b), 0);
  EXPECT_EQ(read_file_bytes(a_path), to_bytes("axyw"));
}

TEST_F(Flush, DeferredUntilTheDeferralEnds) {
  os_set_flush_deferred(true);
  int a = os_file_open(a_path.c_str(), ShareMode::exclusive);
  int b = os_file_open(b_path.c_str(), ShareMode::shared);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(os_lock_byte(a, 9), 0);
  ASSERT_EQ(os_file_write(a, "1", 1), 1);
  ASSERT_EQ(os_file_write(b, "2", 1), 1);
  os_flush_written_files();
  EXPECT_EQ(os_files_awaiting_flush(), 2);
  // Closed while deferred: still awaits the flush, but holds the file no
  // longer: it may be opened exclusive again and its locks are gone.
  EXPECT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_files_awaiting_flush(), 2);
  int again = os_file_open(a_path.c_str(), ShareMode::exclusive);
  EXPECT_GE(again, 0);
  EXPECT_EQ(os_lock_byte(again, 9), 0);
  EXPECT_EQ(os_file_close(again), 0);
  os_set_flush_deferred(false);
  EXPECT_EQ(os_files_awaiting_flush(), 0);
  EXPECT_EQ(read_file_bytes(a_path), to_bytes("1aaa"));
  EXPECT_EQ(read_file_bytes(b_path), to_bytes("2bbb"));
  EXPECT_EQ(os_file_close(b), 0);
}

// A bulk load closes and reopens a file every time it grows, far more often
// than there are files: while deferred none of those closes may sync, and
// ending the deferral puts every byte written meanwhile on disk, once per
// file.
TEST_F(Flush, DeferredAcrossManyClosesAndReopens) {
  constexpr int reopens = 300;  // more than the descriptors one deferral may keep
  os_set_flush_deferred(true);
  int syncs = os_data_syncs();
  int b = os_file_open(b_path.c_str(), ShareMode::shared);
  ASSERT_GE(b, 0);
  ASSERT_EQ(os_file_write(b, "B", 1), 1);
  std::string expected = "aaaa";
  for (int i = 0; i < reopens; ++i) {
    int a = os_file_open(a_path.c_str(), ShareMode::exclusive);
    ASSERT_GE(a, 0) << "reopen " << i;
    char c = static_cast<char>('0' + i % 10);
    ASSERT_EQ(os_file_seek(a, static_cast<std::uint32_t>(expected.size())), 0);
    ASSERT_EQ(os_file_write(a, &c, 1), 1);
    expected += c;
    if (i % 2 == 0) os_flush_written_files();  // does nothing while deferred
    ASSERT_EQ(os_file_close(a), 0);
  }
  ASSERT_EQ(os_file_close(b), 0);
  EXPECT_EQ(os_data_syncs(), syncs);
  EXPECT_EQ(os_files_awaiting_flush(), 2);  // A and B, however often A was closed
  os_set_flush_deferred(false);
  EXPECT_EQ(os_data_syncs(), syncs + 2);
  EXPECT_EQ(os_files_awaiting_flush(), 0);
  EXPECT_EQ(read_file_bytes(a_path), to_bytes(expected));
  EXPECT_EQ(read_file_bytes(b_path), to_bytes("Bbbb"));
  // Not deferred, a written handle is synced at its close.
  int a = os_file_open(a_path.c_str(), ShareMode::exclusive);
  ASSERT_GE(a, 0);
  ASSERT_EQ(os_file_write(a, "x", 1), 1);
  ASSERT_EQ(os_file_close(a), 0);
  EXPECT_EQ(os_data_syncs(), syncs + 3);
}

}  // namespace
