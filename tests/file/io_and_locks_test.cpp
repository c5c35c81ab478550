#include <gtest/gtest.h>


#include <cstdio>
#include <cstring>
#include <limits>

#include "file/compare_keys.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "platform/os_files.h"
#include "tests/file/file_fixture.h"

namespace {

using IoTest = FileLayerTest;

TEST_F(IoTest, AdjacentTransfersSeekOnceAndAFailedTransferSeeksAgain) {
  ASSERT_EQ(file_open(1, data_file("D").c_str(), 0), 0);
  FileControlBlock* block = &control_blocks[1];
  std::uint8_t bytes[64];
  clear_faults();
  ASSERT_EQ(file_io(Transfer::read, block, 100, bytes, 20), 0);
  ASSERT_EQ(file_io(Transfer::read, block, 120, bytes, 30), 0);
  ASSERT_EQ(file_io(Transfer::write, block, 150, bytes, 10), 0);
  EXPECT_EQ(fault_call_count(FaultOperation::seek), 1);
  EXPECT_EQ(block->file_position, 160);

  // The file is 200 bytes long: a read across its end is short.
  io_status = 0;
  EXPECT_EQ(file_io(Transfer::read, block, 190, bytes, 20), status::short_read);
  EXPECT_EQ(io_status, status::short_read);
  EXPECT_EQ(block->file_position, -1);
  ASSERT_EQ(file_io(Transfer::read, block, 0, bytes, 4), 0);
  EXPECT_EQ(fault_call_count(FaultOperation::seek), 3);

  inject_fault(FaultOperation::seek, 1);
  EXPECT_EQ(file_io(Transfer::read, block, 10, bytes, 4), status::seek_failed);
  EXPECT_EQ(block->file_position, -1);
  inject_fault(FaultOperation::write, 1, FaultKind::short_transfer);
  EXPECT_EQ(file_io(Transfer::write, block, 10, bytes, 4), status::short_write);
  // Length 0 transfers one record.
  std::uint8_t record[100];
  EXPECT_EQ(file_io(Transfer::read, block, 100, record, 0), 0);
  EXPECT_EQ(block->file_position, 200);
}

TEST(LockPositions, FileNumberInTheTopByteSlotBelow) {
  EXPECT_EQ(lock_position(3, 500, 100), (3u << 24) + 5);
  EXPECT_EQ(lock_position(3, 0, 100), 3u << 24);
  EXPECT_EQ(lock_position(7, 2048, 512), (7u << 24) + 4);
  EXPECT_EQ(lock_position(0, 1000, 100), 10u);
}

// Lock bytes are observed through a second handle of file 0: region locks of
// two handles exclude each other as those of two programs do.
class SharedLockTest : public FileLayerTest {
 protected:
  void SetUp() override {
    FileLayerTest::SetUp();
    file0 = data_file("F0", 100, 1000, 1);
    ASSERT_EQ(file_open(0, file0.c_str(), 1), 0);
    ASSERT_EQ(file_open(3, data_file("D3", 100, 1000, 1).c_str(), 1), 0);
    ASSERT_EQ(file_open(7, index_file("I7", 2, 512, 1).c_str(), 1), 0);
    other = os_file_open(file0.c_str(), ShareMode::shared);
    ASSERT_GE(other, 0);
  }
  void TearDown() override {
    static_cast<void>(os_file_close(other));  // cleanup
    FileLayerTest::TearDown();
  }
  bool byte_free(std::uint32_t position) {
    if (os_lock_byte(other, position) != 0) return false;
    EXPECT_EQ(os_unlock_byte(other, position), 0);
    return true;
  }
  std::string file0;
  int other = -1;
};

TEST_F(SharedLockTest, RecordHeaderAndNodeLocksLieOnFileZerosHandle) {
  FileControlBlock* data = &control_blocks[3];
  ASSERT_EQ(lock_record(500, data), 0);
  EXPECT_EQ(control_blocks[0].file_position, static_cast<std::int32_t>((3u << 24) + 5));
  EXPECT_FALSE(byte_free((3u << 24) + 5));
  EXPECT_TRUE(byte_free(3u << 24));
  ASSERT_EQ(lock_record(0, data), 0);
  EXPECT_FALSE(byte_free(3u << 24));
  ASSERT_EQ(unlock_record(500, data), 0);
  ASSERT_EQ(unlock_record(0, data), 0);
  EXPECT_TRUE(byte_free((3u << 24) + 5));
  EXPECT_TRUE(byte_free(3u << 24));

  // Member 8 of the index whose host is 7: host number, host node length.
  ASSERT_EQ(lock_node(2048, &control_blocks[8]), 0);
  EXPECT_FALSE(byte_free((7u << 24) + 4));
  ASSERT_EQ(unlock_node(2048, &control_blocks[8]), 0);
  EXPECT_TRUE(byte_free((7u << 24) + 4));
  EXPECT_EQ(read_lock_record(500, data), 0);
  EXPECT_TRUE(byte_free((3u << 24) + 5));
}

TEST_F(SharedLockTest, GrowingFileZeroKeepsItsHandleAndEveryLock) {
  ASSERT_EQ(lock_record(500, &control_blocks[3]), 0);
  const std::int16_t handle = control_blocks[0].os_handle;
  clear_faults();
  // File 0 grows by its extension size: other files are reopened after growth, file 0 is not.
  ASSERT_EQ(data_new_record(0), 200u);
  EXPECT_EQ(read_file_bytes(file0).size(), 1000u);
  EXPECT_EQ(fault_call_count(FaultOperation::close), 0);
  EXPECT_EQ(control_blocks[0].os_handle, handle);
  EXPECT_FALSE(byte_free((3u << 24) + 5));
  EXPECT_FALSE(byte_free(2));  // the new slot of file 0
  ASSERT_EQ(unlock_record(200, &control_blocks[0]), 0);
  ASSERT_EQ(data_new_record(3), 200u);
  EXPECT_EQ(fault_call_count(FaultOperation::close), 1);
  EXPECT_FALSE(byte_free((3u << 24) + 5));
  ASSERT_EQ(unlock_record(200, &control_blocks[3]), 0);
  ASSERT_EQ(unlock_record(500, &control_blocks[3]), 0);
}

TEST_F(SharedLockTest, BusyRecordFailsAtOnceBusyHeaderAndNodeAreRetried) {
  FileControlBlock* data = &control_blocks[3];
  ASSERT_EQ(os_lock_byte(other, (3u << 24) + 5), 0);
  clear_faults();
  EXPECT_EQ(lock_record(500, data), status::record_locked);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 1);
  EXPECT_EQ(os_unlock_byte(other, (3u << 24) + 5), 0);

  // 3001 refusals, then the 3002nd attempt succeeds; one more refusal fails it.
  clear_faults();
  inject_faults(FaultOperation::lock, 1, 3001);
  EXPECT_EQ(lock_record(0, data), 0);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 3002);
  ASSERT_EQ(unlock_record(0, data), 0);
  clear_faults();
  inject_faults(FaultOperation::lock, 1, 3002);
  EXPECT_EQ(lock_record(0, data), status::record_locked);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 3002);
  clear_faults();
  inject_faults(FaultOperation::lock, 1, 3002);
  EXPECT_EQ(lock_node(1024, &control_blocks[7]), status::node_locked);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 3002);

  clear_faults();
  inject_fault(FaultOperation::unlock, 1);
  EXPECT_EQ(unlock_record(500, data), status::unlock_failed);
  inject_fault(FaultOperation::unlock, 1);
  EXPECT_EQ(unlock_node(1024, &control_blocks[7]), status::node_unlock_failed);
  control_blocks[0].file_position = -1;
  inject_fault(FaultOperation::seek, 1);
  EXPECT_EQ(lock_record(500, data), status::seek_failed);
}

// A lock call that fails for any reason but a busy byte ends the call at
// once: a lost drive or a refusing system never clears by waiting.
TEST_F(SharedLockTest, ALockRefusedByTheSystemIsNotRetried) {
#ifdef _WIN32
  const char* lost = "ERROR_NETNAME_DELETED";
  const char* refused = "ERROR_NOT_ENOUGH_MEMORY";
#else
  const char* lost = "ESTALE";
  const char* refused = "ENOLCK";
#endif
  struct Case {
    const char* error;
    std::int16_t status;
  };
  const Case cases[] = {{lost, status::drive_lost}, {refused, status::lock_refused}};
  FileControlBlock* data = &control_blocks[3];
  FileControlBlock* index = &control_blocks[7];
  for (const Case& c : cases) {
    const int code = os_error_code(c.error);
    ASSERT_NE(code, 0) << c.error;
    clear_faults();
    inject_system_errors(FaultOperation::lock, 1, std::numeric_limits<int>::max(), code);
    EXPECT_EQ(lock_record(500, data), c.status) << c.error;
    EXPECT_EQ(lock_record(0, data), c.status) << c.error;  // a header is retried only while busy
    EXPECT_EQ(lock_node(1024, index), c.status) << c.error;
    EXPECT_EQ(fault_call_count(FaultOperation::lock), 3) << c.error;
    EXPECT_EQ(region_lock_holds((3u << 24) + 5), 0);

    clear_faults();
    ASSERT_EQ(lock_record(500, data), 0);
    ASSERT_EQ(lock_node(1024, index), 0);
    inject_system_errors(FaultOperation::unlock, 1, 2, code);
    EXPECT_EQ(unlock_record(500, data), c.status) << c.error;
    EXPECT_EQ(unlock_node(1024, index), c.status) << c.error;
    ASSERT_EQ(unlock_record(500, data), 0);
    ASSERT_EQ(unlock_node(1024, index), 0);
    EXPECT_TRUE(byte_free((3u << 24) + 5));
  }
  clear_faults();
}

// In an index whose first node lies right behind its headers, that node's
// lock byte is the header lock's. A hold of the header while the node is held
// must not free the node with the header's unlock.
TEST_F(SharedLockTest, NestedHoldsOfOneByteReleaseItWithTheLast) {
  FileControlBlock* index = &control_blocks[8];
  const std::uint32_t byte = 7u << 24;
  const std::uint32_t first_node = 128;  // two 64-byte headers, 512-byte nodes
  ASSERT_EQ(lock_position(7, first_node, 512), byte);
  ASSERT_EQ(lock_node(first_node, index), 0);
  clear_faults();
  ASSERT_EQ(lock_node(0, index), 0);
  EXPECT_EQ(region_lock_holds(byte), 2);
  ASSERT_EQ(unlock_node(0, index), 0);
  EXPECT_EQ(fault_call_count(FaultOperation::lock) + fault_call_count(FaultOperation::unlock), 0);
  EXPECT_FALSE(byte_free(byte)) << "the header's unlock freed the node";
  ASSERT_EQ(unlock_node(first_node, index), 0);
  EXPECT_TRUE(byte_free(byte));
  EXPECT_EQ(region_lock_holds(byte), 0);

  // A last unlock that the system refuses keeps the hold, and the next frees it.
  ASSERT_EQ(lock_record(500, &control_blocks[3]), 0);
  inject_fault(FaultOperation::unlock, 1);
  EXPECT_EQ(unlock_record(500, &control_blocks[3]), status::unlock_failed);
  EXPECT_EQ(region_lock_holds((3u << 24) + 5), 1);
  ASSERT_EQ(unlock_record(500, &control_blocks[3]), 0);
  EXPECT_TRUE(byte_free((3u << 24) + 5));
}

// Closing file 0 drops its locks at the system, and their counts with them: a
// handle opened afterwards (the system may give it the same number) locks
// the byte afresh instead of believing it held.
TEST_F(SharedLockTest, ClosingFileZeroForgetsItsHolds) {
  ASSERT_EQ(lock_record(500, &control_blocks[3]), 0);
  ASSERT_EQ(file_close(0), 0);
  EXPECT_TRUE(byte_free((3u << 24) + 5));
  ASSERT_EQ(file_open(0, file0.c_str(), 1), 0);
  EXPECT_EQ(region_lock_holds((3u << 24) + 5), 0);
  ASSERT_EQ(lock_record(500, &control_blocks[3]), 0);
  EXPECT_FALSE(byte_free((3u << 24) + 5));
  ASSERT_EQ(unlock_record(500, &control_blocks[3]), 0);
  EXPECT_TRUE(byte_free((3u << 24) + 5));
}

TEST_F(IoTest, ExclusiveFilesTakeNoLocksAndMakeNoCalls) {
  ASSERT_EQ(file_open(0, data_file("F0").c_str(), 0), 0);
  ASSERT_EQ(file_open(3, data_file("D3").c_str(), 0), 0);
  ASSERT_EQ(file_open(7, index_file("I7").c_str(), 0), 0);
  clear_faults();
  EXPECT_EQ(lock_record(500, &control_blocks[3]), 0);
  EXPECT_EQ(unlock_record(500, &control_blocks[3]), 0);
  EXPECT_EQ(lock_node(1024, &control_blocks[8]), 0);
  EXPECT_EQ(unlock_node(1024, &control_blocks[8]), 0);
  for (FaultOperation operation : {FaultOperation::lock, FaultOperation::unlock, FaultOperation::seek})
    EXPECT_EQ(fault_call_count(operation), 0);
}

TEST_F(IoTest, LocksWithoutFileZeroFailWithFileNotOpen) {
  ASSERT_EQ(file_open(3, data_file("D3", 100, 1000, 1).c_str(), 1), 0);
  EXPECT_EQ(lock_record(500, &control_blocks[3]), status::file_not_open);
  EXPECT_EQ(unlock_record(500, &control_blocks[3]), status::file_not_open);
  ASSERT_EQ(file_open(7, index_file("I7", 1, 512, 8).c_str(), 8), 0);
  EXPECT_EQ(lock_node(0, &control_blocks[7]), status::file_not_open);
}

TEST(CompareKeys, TypeZeroGivesPositionTypeOneGivesDifference) {
  FileControlBlock member;
  member.header_image.key_length = 4;
  const std::uint8_t a[] = {1, 2, 0x43, 4};
  const std::uint8_t b[] = {1, 2, 0x58, 4};
  const std::uint8_t c[] = {9, 2, 0x43, 3};
  for (std::uint8_t type : {0x00, 0x10}) {
    member.header_image.key_type = type;
    EXPECT_EQ(compare_keys(a, b, &member), -3);
    EXPECT_EQ(compare_keys(b, a, &member), 3);
    EXPECT_EQ(compare_keys(a, a, &member), 0);
    EXPECT_EQ(compare_keys(c, a, &member), 1);
  }
  for (std::uint8_t type : {0x01, 0x11}) {
    member.header_image.key_type = type;
    EXPECT_EQ(compare_keys(a, b, &member), -21);
    EXPECT_EQ(compare_keys(b, a, &member), 21);
    EXPECT_EQ(compare_keys(c, a, &member), -1);  // the last byte decides
    EXPECT_EQ(compare_keys(a, a, &member), 0);
  }
}

TEST(SystemServices, MemoryAndCopies) {
  auto* block = static_cast<std::uint8_t*>(mem_alloc(0, 10));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  mem_free(block);
  mem_free(nullptr);
  auto* zeroed = static_cast<std::uint8_t*>(mem_alloc(30, 20));
  for (int i = 0; i < 600; ++i) ASSERT_EQ(zeroed[i], 0);
  mem_free(zeroed);
  // Upward copies over overlapping ranges smear the first byte.
  std::uint8_t bytes[] = {7, 1, 2, 3, 4};
  copy_bytes(bytes + 1, bytes, 4);
  EXPECT_EQ(std::memcmp(bytes, "\x07\x07\x07\x07\x07", 5), 0);
}

TEST(FatalErrorDeathTest, PrintsNumberAndExitsWithZero) {
  // stdout is sent to stderr, where the death test looks for the message.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fatal_error(210);
      },
      ::testing::ExitedWithCode(0), "^\nISAM fatal error #210\\.$");
  FileControlBlock member;
  member.header_image.key_length = 2;
  member.header_image.key_type = 2;
  const std::uint8_t key[] = {1, 2};
  EXPECT_EXIT(
      {
        dup2(2, 1);
        compare_keys(key, key, &member);
      },
      ::testing::ExitedWithCode(0), "ISAM fatal error #210\\.");
}

// A harness that runs many inputs in one process replaces the exit; the
// message comes first all the same, and null brings the exit back.
struct FatalSeen {
  std::int16_t number;
};
[[noreturn]] void throw_fatal(std::int16_t number) { throw FatalSeen{number}; }

TEST(FatalErrorDeathTest, AnEndSetInPlaceOfTheExitTakesOver) {
  set_fatal_error_end(throw_fatal);
  std::int16_t seen = 0;
  try {
    fatal_error(231);
  } catch (const FatalSeen& fatal) {
    seen = fatal.number;
  }
  set_fatal_error_end(nullptr);
  EXPECT_EQ(seen, 231);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fatal_error(207);
      },
      ::testing::ExitedWithCode(0), "ISAM fatal error #207\\.");
}

TEST(StatusMeaning, EveryCodeHasALine) {
  EXPECT_STREQ(status_meaning(status::name_too_long), "file name longer than 63 characters");
  EXPECT_STREQ(status_meaning(42), "record or file header locked by another register");
  EXPECT_STREQ(status_meaning(status::drive_lost), "I/O error: the network drive was lost");
  EXPECT_STREQ(status_meaning(7), "unknown status");
}

}  // namespace
