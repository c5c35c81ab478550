// A set opened to read beside running registers: the open stores nothing,
// an exclusive holder keeps it out, every change is refused with 54 while
// the files stay as they were, headers read afresh keep the reader's mode,
// and its record locks are the lock space's, excluding the other program's.
#include <gtest/gtest.h>

#include "file/io_status.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "platform/os_files.h"
#include "tests/file/file_fixture.h"
#include "tests/support/other_program.h"

namespace {

using BesideOthersOpenTest = FileLayerTest;

TEST_F(BesideOthersOpenTest, StoresNothingRefusesEveryChangeAndLocksAsShared) {
  const std::string file0 = data_file("F0", 100, 1000, mode_shared);
  const std::string data = data_file("D3", 100, 1000, mode_shared);
  OtherProgram other;
  ASSERT_TRUE(other.running());
  const int theirs0 = other.open(file0, ShareMode::shared);
  const int theirs3 = other.open(data, ShareMode::shared);
  ASSERT_GE(theirs0, 0);
  ASSERT_GE(theirs3, 0);
  const Bytes before0 = read_file_bytes(file0), before3 = read_file_bytes(data);

  ASSERT_EQ(file_open(0, file0.c_str(), mode_reading_beside_others), 0);
  ASSERT_EQ(file_open(3, data.c_str(), mode_beside_others | mode_permanent), 0);
  FileControlBlock* block = &control_blocks[3];
  EXPECT_EQ(block->header_image.file_mode, mode_reading_beside_others | mode_permanent);

  // Every change is refused with a status, and nothing reaches the files.
  EXPECT_EQ(data_new_record(3), 0u);
  EXPECT_EQ(io_status, status::read_only_file);
  std::uint8_t record[100] = {'A'};
  EXPECT_EQ(data_write_record(3, 200, record), status::read_only_file);
  EXPECT_EQ(data_release_record(3, 200), status::read_only_file);
  EXPECT_EQ(file_write_header(block), status::read_only_file);

  // The file still says "shared" (another program's mode): a fresh read of
  // the header keeps ours.
  ASSERT_EQ(file_read_header(block), 0);
  EXPECT_EQ(block->header_image.file_mode, mode_reading_beside_others | mode_permanent);
  EXPECT_EQ(check_writable(block), status::read_only_file);

  // Our record lock is a byte of the lock space on file 0's handle.
  const std::uint32_t byte = lock_position(3, 300, 100);
  ASSERT_EQ(lock_record(300, block), 0);
  EXPECT_EQ(other.lock(theirs0, byte), -1);
  ASSERT_EQ(unlock_record(300, block), 0);
  ASSERT_EQ(other.lock(theirs0, byte), 0);
  EXPECT_EQ(lock_record(300, block), status::record_locked);
  ASSERT_EQ(other.unlock(theirs0, byte), 0);

  EXPECT_EQ(file_close(3), 0);
  EXPECT_EQ(file_close(0), 0);
  EXPECT_EQ(read_file_bytes(file0), before0);
  EXPECT_EQ(read_file_bytes(data), before3);
}

TEST_F(BesideOthersOpenTest, AnExclusiveHolderKeepsTheReaderOut) {
  const std::string data = data_file("D3", 100, 1000, 0);
  OtherProgram other;
  ASSERT_TRUE(other.running());
  const int theirs = other.open(data, ShareMode::exclusive);
  ASSERT_GE(theirs, 0);
  EXPECT_EQ(file_open(3, data.c_str(), mode_reading_beside_others), status::open_refused);
  EXPECT_EQ(control_blocks[3].block_state, block_free);
  ASSERT_EQ(other.close(theirs), 0);
  EXPECT_EQ(file_open(3, data.c_str(), mode_reading_beside_others), 0);
}

}  // namespace
