// Fault injection: the nth next call of an operation fails or comes back
// short, runs of failures, several faults at once, and call counting.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/flush_bookkeeping.h"
#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file_bytes(path, to_bytes("0123456789"));
    handle = os_file_open(path.c_str(), ShareMode::shared);
    ASSERT_GE(handle, 0);
    clear_faults();
  }
  void TearDown() override {
    clear_faults();
    static_cast<void>(os_file_close(handle));  // cleanup: a test may have closed it already
  }
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  int handle = -1;
};

TEST_F(Faults, NthCallFailsAndCountsGoOn) {
  char b[4];
  inject_fault(FaultOperation::read, 2);
  EXPECT_EQ(os_file_read(handle, b, 1), 1);
  EXPECT_EQ(os_file_read(handle, b, 1), -1);
  EXPECT_EQ(os_file_read(handle, b, 1), 1);
  EXPECT_EQ(b[0], '1');  // the failed read moved nothing
  EXPECT_EQ(fault_call_count(FaultOperation::read), 3);
  // nth counts from now, not from the last clear.
  inject_fault(FaultOperation::read, 1);
  EXPECT_EQ(os_file_read(handle, b, 1), -1);
  EXPECT_EQ(fault_call_count(FaultOperation::read), 4);
  EXPECT_EQ(fault_call_count(FaultOperation::write), 0);
}

TEST_F(Faults, EveryOperationCanFail) {
  char b[1];
  const FaultOperation operations[] = {FaultOperation::open,  FaultOperation::close,
                                       FaultOperation::seek,  FaultOperation::read,
                                       FaultOperation::write, FaultOperation::lock,
                                       FaultOperation::unlock};
  for (FaultOperation op : operations) inject_fault(op, 1);
  EXPECT_EQ(os_file_open(path.c_str(), ShareMode::shared), -1);
  EXPECT_EQ(os_file_seek(handle, 3), -1);
  EXPECT_EQ(os_file_read(handle, b, 1), -1);
  EXPECT_EQ(os_file_write(handle, "x", 1), -1);
  EXPECT_EQ(os_lock_byte(handle, 1), -1);
  EXPECT_EQ(os_unlock_byte(handle, 1), -1);
  EXPECT_EQ(read_file_bytes(path), to_bytes("0123456789"));
  // A failed close still releases the handle.
  int other = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(other, 0);
  ASSERT_EQ(os_lock_byte(other, 5), 0);
  EXPECT_EQ(os_file_close(other), -1);
  EXPECT_EQ(os_file_close(other), -1);     // no longer a handle
  EXPECT_EQ(os_lock_byte(handle, 5), 0);  // its lock went with it
  // Failed calls are counted like the others.
  EXPECT_EQ(fault_call_count(FaultOperation::open), 2);
  EXPECT_EQ(fault_call_count(FaultOperation::close), 2);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 3);
  EXPECT_EQ(fault_call_count(FaultOperation::seek), 1);
}

TEST_F(Faults, ShortTransfersMoveHalf) {
  char b[10] = {};
  inject_fault(FaultOperation::read, 1, FaultKind::short_transfer);
  EXPECT_EQ(os_file_read(handle, b, 10), 5);
  EXPECT_EQ(std::string(b, 5), "01234");
  EXPECT_EQ(os_file_read(handle, b, 2), 2);  // went on from 5
  EXPECT_EQ(std::string(b, 2), "56");

  inject_fault(FaultOperation::write, 1, FaultKind::short_transfer);
  inject_fault(FaultOperation::write, 2, FaultKind::short_transfer);
  ASSERT_EQ(os_file_seek(handle, 0), 0);
  EXPECT_EQ(os_file_write(handle, "abcdef", 6), 3);  // writes "abc"
  EXPECT_EQ(os_file_write(handle, "Z", 1), 0);        // one byte: none written
  EXPECT_EQ(read_file_bytes(path), to_bytes("abc3456789"));
  // A short kind on an operation that transfers nothing is a failure.
  inject_fault(FaultOperation::lock, 1, FaultKind::short_transfer);
  EXPECT_EQ(os_lock_byte(handle, 0), -1);
}

TEST_F(Faults, RunsAndSeveralAtOnce) {
  inject_faults(FaultOperation::lock, 1, 950);
  inject_fault(FaultOperation::lock, 960);
  inject_faults(FaultOperation::seek, 2, 2);
  int failures = 0;
  for (int i = 0; i < 950; ++i) failures += os_lock_byte(handle, 4) == -1;
  EXPECT_EQ(failures, 950);
  EXPECT_EQ(os_lock_byte(handle, 4), 0);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 951);
  for (int i = 952; i < 960; ++i) EXPECT_EQ(os_lock_byte(handle, 4), 0);
  EXPECT_EQ(os_lock_byte(handle, 4), -1);
  EXPECT_EQ(os_lock_byte(handle, 4), 0);

  EXPECT_EQ(os_file_seek(handle, 1), 0);
  EXPECT_EQ(os_file_seek(handle, 1), -1);
  EXPECT_EQ(os_file_seek(handle, 1), -1);
  EXPECT_EQ(os_file_seek(handle, 1), 0);

  // A run for ever, armed after calls were made already.
  inject_faults(FaultOperation::seek, 3, std::numeric_limits<int>::max());
  EXPECT_EQ(os_file_seek(handle, 1), 0);
  EXPECT_EQ(os_file_seek(handle, 1), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(os_file_seek(handle, 1), -1);

  inject_faults(FaultOperation::read, 1, 5);
  clear_faults();
  char b;
  EXPECT_EQ(os_file_read(handle, &b, 1), 1);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 0);
}

TEST_F(Faults, FailedFlushLeavesFilesAwaiting) {
  os_flush_written_files();
  ASSERT_EQ(os_file_write(handle, "x", 1), 1);
  inject_fault(FaultOperation::flush, 1);
  os_flush_written_files();
  EXPECT_EQ(os_files_awaiting_flush(), 1);
  os_flush_written_files();
  EXPECT_EQ(os_files_awaiting_flush(), 0);
  EXPECT_EQ(fault_call_count(FaultOperation::flush), 3);
}

}  // namespace
