// A flush writes out, instead of syncing, only the files whose writes since
// their last sync were overwrites of blocks proven allocated, and always
// syncs one file after it. Counted through os_files_written_out(); where the
// test directory's file system does not overwrite in place, nothing may be
// written out at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "platform/flush_bookkeeping.h"
#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint32_t flushed_file_size = 16 * 1024;

class FlushWriteOut : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statfs fs {};
    ASSERT_EQ(statfs(dir.file("").c_str(), &fs), 0);
    in_place = fs.f_type == 0xEF53;  // ext2/3/4
    os_flush_written_files();
  }
  void TearDown() override {
    for (int handle : handles)
      if (handle >= 0) static_cast<void>(os_file_close(handle));  // cleanup
  }

  // A file of flushed_file_size bytes written in full; with a hole, the same length
  // with only its first and last bytes written.
  int open_file(const std::string& name, bool with_hole = false) {
    const std::string path = dir.file(name);
    if (with_hole) {
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(pwrite(fd, "H", 1, 0), 1);
      EXPECT_EQ(pwrite(fd, "T", 1, flushed_file_size - 1), 1);
      close(fd);
    } else {
      write_file_bytes(path, Bytes(flushed_file_size, 0x5a));
    }
    int handle = os_file_open(path.c_str(), ShareMode::exclusive);
    EXPECT_GE(handle, 0);
    handles.push_back(handle);
    return handle;
  }

  static void write_at(int handle, std::uint32_t position, std::uint32_t count = 512) {
    const Bytes bytes(count, 0xa5);
    ASSERT_EQ(os_file_seek(handle, position), 0);
    ASSERT_EQ(os_file_write(handle, bytes.data(), count), static_cast<int>(count));
  }

  // Flushes; returns how many files were written out, and checks that every
  // written file was put on disk one way or the other.
  int flush(int written_files) {
    const int syncs = os_data_syncs();
    const int outs = os_files_written_out();
    os_flush_written_files();
    EXPECT_EQ(os_data_syncs() - syncs, written_files);
    EXPECT_EQ(os_files_awaiting_flush(), 0);
    return os_files_written_out() - outs;
  }

  // What a flush writes out where writing out applies, else 0.
  int expect(int where_in_place) const { return in_place ? where_in_place : 0; }

  TempDir dir;
  bool in_place = false;
  std::vector<int> handles;
};

// The steady state of an update: overwrites in every file, one of them synced.
TEST_F(FlushWriteOut, OverwritesAreWrittenOutOnceProven) {
  int a = open_file("A.DAT");
  int b = open_file("B.IDX");
  int c = open_file("C.IDX");
  for (int h : {a, b, c}) write_at(h, 1024);
  EXPECT_EQ(flush(3), 0) << "nothing is proven before a file's first sync";
  for (int round = 0; round < 3; ++round) {
    for (int h : {a, b, c}) write_at(h, static_cast<std::uint32_t>(2048 * round));
    EXPECT_EQ(flush(3), expect(2)) << "round " << round;
  }
  write_at(b, 0);
  EXPECT_EQ(flush(1), 0) << "one file: its own sync";
}

// A write beyond the synced length allocates: that file is synced, the
// others written out; after its sync the new length is proven too.
TEST_F(FlushWriteOut, GrownFileIsSynced) {
  int a = open_file("A.DAT");
  int b = open_file("B.IDX");
  int c = open_file("C.IDX");
  for (int h : {a, b, c}) write_at(h, 0);
  flush(3);
  write_at(a, flushed_file_size - 100, 4096);  // grows A
  write_at(b, 512);
  write_at(c, 512);
  EXPECT_EQ(flush(3), expect(2));
  write_at(a, flushed_file_size - 100, 4096);  // inside the length synced last time
  write_at(b, 512);
  write_at(c, 512);
  EXPECT_EQ(flush(3), expect(2));
  // A grows again, and so does B: only C is written out.
  write_at(a, flushed_file_size + 8000);
  write_at(b, flushed_file_size + 8000);
  write_at(c, 512);
  EXPECT_EQ(flush(3), expect(1));
}

// Files with holes are never written out, not even where a write fills
// part of a hole: the rest of it is still a hole.
TEST_F(FlushWriteOut, FilesWithHolesAreSynced) {
  int holed = open_file("H1.IDX", true);
  int other_holed = open_file("H2.IDX", true);
  int full = open_file("F.IDX");
  for (int h : {holed, other_holed, full}) write_at(h, 4096);
  flush(3);
  for (int round = 0; round < 2; ++round) {
    for (int h : {holed, other_holed, full}) write_at(h, 4096);
    EXPECT_EQ(flush(3), expect(1)) << "round " << round;
  }
}

// Another program cut the file shorter than its synced length: its blocks
// past the cut are gone, so a write there allocates again (and leaves a
// hole between the cut and the write).
TEST_F(FlushWriteOut, FileCutShorterIsSynced) {
  int a = open_file("A.DAT");
  int holed = open_file("H.IDX", true);
  int b = open_file("B.IDX");
  for (int h : {a, holed, b}) write_at(h, 0);
  flush(3);
  ASSERT_EQ(truncate(dir.file("A.DAT").c_str(), 4096), 0);
  write_at(a, 8192);
  write_at(holed, 0);
  write_at(b, 0);
  EXPECT_EQ(flush(3), expect(1));
  EXPECT_EQ(read_file_bytes(dir.file("A.DAT")).size(), 8192u + 512u);
}

}  // namespace
