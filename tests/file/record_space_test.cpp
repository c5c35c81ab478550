#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "file/io_status.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "platform/os_files.h"
#include "tests/file/file_fixture.h"
#include "tests/file/sparse_file.h"

namespace {

TEST(FirstRecordPosition, SmallestMultipleNotBelow128) {
  EXPECT_EQ(first_record_position(100), 200);
  EXPECT_EQ(first_record_position(64), 128);
  EXPECT_EQ(first_record_position(300), 300);
  EXPECT_EQ(first_record_position(1), 128);
  EXPECT_EQ(first_record_position(0), 0);
}

class RecordSpaceTest : public FileLayerTest {
 protected:
  // Data file 1 (record length 100) in the given mode; file 0 carries the locks.
  void open_data(std::uint16_t mode = 0, std::uint16_t extension_size = 1000) {
    ASSERT_EQ(file_open(0, data_file("F0", 50, 0, mode).c_str(), mode), 0);
    path = data_file("D", 100, extension_size, mode);
    ASSERT_EQ(file_open(1, path.c_str(), mode), 0);
  }
  RecordOffset add(std::uint8_t fill) {
    const RecordOffset slot = data_new_record(1);
    if (slot == 0) return 0;
    std::uint8_t record[100];
    std::memset(record, fill, sizeof record);
    if (data_write_record(1, slot, record) != 0) return 0;
    if (unlock_record(slot, &control_blocks[1]) != 0) return 0;
    return slot;
  }
  std::string path;
};

TEST_F(RecordSpaceTest, ReleasedSlotsAreReusedLastReleasedFirst) {
  open_data();
  const RecordOffset a = add(1), b = add(2), c = add(3);
  ASSERT_EQ(a, 200u);
  ASSERT_EQ(b, 300u);
  ASSERT_EQ(c, 400u);
  EXPECT_EQ(last_serial_number, 3u);
  EXPECT_EQ(header_in_file(path).entry_count, 3u);

  ASSERT_EQ(data_release_record(1, a), 0);
  ASSERT_EQ(data_release_record(1, b), 0);
  FileHeader header = header_in_file(path);
  EXPECT_EQ(header.deleted_chain_head, b);
  EXPECT_EQ(header.entry_count, 1u);
  const Bytes bytes = read_file_bytes(path);
  EXPECT_EQ(bytes[b], 0xFF);
  EXPECT_EQ(get_u32(&bytes[b + 1]), a);
  EXPECT_EQ(bytes[b + 5], 2);  // the rest of the slot is kept
  EXPECT_EQ(get_u32(&bytes[a + 1]), 0u);

  // The head released again is refused and nothing changes.
  EXPECT_EQ(data_release_record(1, b), status::already_released);
  EXPECT_EQ(header_in_file(path).entry_count, 1u);
  EXPECT_EQ(control_blocks[1].header_image.entry_count, 1u);

  EXPECT_EQ(add(4), b);
  EXPECT_EQ(add(5), a);
  EXPECT_EQ(header_in_file(path).deleted_chain_head, 0u);
  EXPECT_EQ(add(6), 500u);
  EXPECT_EQ(last_serial_number, 6u);
  EXPECT_EQ(header_in_file(path).entry_count, 4u);
}

TEST_F(RecordSpaceTest, DamagedChainHeadIsRefusedAndTheHeaderLeftAlone) {
  open_data(1);  // shared: the test patches the file behind the handle
  add(1);
  add(2);
  add(3);
  // An active slot, a position past the end, one between two slots, one in the header.
  for (std::uint32_t head : {300u, 500u, 250u, 64u, 0x80000000u}) {
    SCOPED_TRACE(head);
    patch_header(path, 0, [head](FileHeader& h) { h.deleted_chain_head = head; });
    const Bytes before = read_file_bytes(path);
    EXPECT_EQ(data_new_record(1), 0u);
    EXPECT_EQ(io_status, status::bad_deleted_chain);
    EXPECT_EQ(last_serial_number, 0u);
    EXPECT_EQ(read_file_bytes(path), before);
  }
}

TEST_F(RecordSpaceTest, SerialWrapRefusesNewRecords) {
  open_data(1);  // shared: the test patches the file behind the handle
  patch_header(path, 0, [](FileHeader& h) { h.serial_counter = 0xFFFFFFFF; });
  const Bytes before = read_file_bytes(path);
  EXPECT_EQ(data_new_record(1), 0u);
  EXPECT_EQ(io_status, status::serial_wrapped);
  EXPECT_EQ(last_serial_number, 0u);
  EXPECT_EQ(read_file_bytes(path), before);
}

TEST_F(RecordSpaceTest, GrowthByExtensionSizePreFilledWithReleasedMarks) {
  open_data(0, 1000);
  EXPECT_EQ(add(1), 200u);
  // The first growth ends at extension_size - 1.
  FileHeader header = header_in_file(path);
  EXPECT_EQ(header.last_used_byte, 299);
  EXPECT_EQ(header.physical_end, 999u);
  Bytes bytes = read_file_bytes(path);
  ASSERT_EQ(bytes.size(), 1000u);
  for (std::size_t i = 300; i < 1000; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
  for (int i = 0; i < 7; ++i) add(2);
  EXPECT_EQ(read_file_bytes(path).size(), 1000u);
  EXPECT_EQ(add(3), 1000u);
  header = header_in_file(path);
  EXPECT_EQ(header.physical_end, 1999u);
  bytes = read_file_bytes(path);
  ASSERT_EQ(bytes.size(), 2000u);
  EXPECT_EQ(bytes[1099], 3);
  for (std::size_t i = 1100; i < 2000; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
}

// A failed write of the pre-fill gives up the growth but not the slot; the
// remainder is still written behind the blocks that got through.
TEST_F(RecordSpaceTest, FailedPreFillGivesUpTheGrowthButNotTheSlot) {
  struct Case {
    int failing_write;        // 1 = the 512-byte block at 200, 2 = the remainder at 712
    std::size_t file_length;  // the file holds 0xFF from byte 200 up to here
    const char* name;
  };
  const Case cases[] = {{1, 488, "P1"}, {2, 712, "P2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_write);
    const FileNumber number = static_cast<FileNumber>(c.failing_write);
    const std::string file = data_file(c.name, 100, 1000);
    ASSERT_EQ(file_open(number, file.c_str(), 0), 0);
    clear_faults();
    inject_fault(FaultOperation::write, c.failing_write);
    EXPECT_EQ(data_new_record(number), 200u);
    EXPECT_EQ(io_status, 0);
    EXPECT_EQ(fault_call_count(FaultOperation::write), 3);  // block, remainder, header
    EXPECT_EQ(fault_call_count(FaultOperation::close), 0);  // no reopen: the file did not grow
    const FileHeader header = header_in_file(file);
    EXPECT_EQ(header.last_used_byte, 299);
    EXPECT_EQ(header.physical_end, 299u);
    const Bytes bytes = read_file_bytes(file);
    ASSERT_EQ(bytes.size(), c.file_length);
    for (std::size_t i = 200; i < c.file_length; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
  }
}

TEST_F(RecordSpaceTest, SmallExtensionsMovePhysicalEndWithoutPreFill) {
  open_data(0, 100);
  ASSERT_NE(data_new_record(1), 0u);
  FileHeader header = header_in_file(path);
  EXPECT_EQ(header.last_used_byte, 299);
  EXPECT_EQ(header.physical_end, 299u);
  EXPECT_EQ(read_file_bytes(path).size(), 200u);
}

TEST_F(RecordSpaceTest, DamagedPhysicalEndNeverPreFillsRecordsInUse) {
  open_data(1, 1000);
  for (int i = 0; i < 5; ++i) add(static_cast<std::uint8_t>(i + 1));  // 200..699
  patch_header(path, 0, [](FileHeader& h) { h.physical_end = 650; });
  EXPECT_EQ(add(9), 700u);
  const Bytes bytes = read_file_bytes(path);
  for (std::size_t i = 600; i < 700; ++i) ASSERT_EQ(bytes[i], 5) << i;
  EXPECT_EQ(header_in_file(path).physical_end, 999u);
  EXPECT_EQ(bytes[998], 0xFF);
}

TEST_F(RecordSpaceTest, SpaceEndInsideTheHeaderOrPastTwoGigabytesIsRefused) {
  open_data(1);  // shared: the test patches the file behind the handle
  patch_header(path, 0, [](FileHeader& h) { h.last_used_byte = 63; });
  EXPECT_EQ(data_new_record(1), 0u);
  EXPECT_EQ(io_status, status::bad_geometry);
  patch_header(path, 0, [](FileHeader& h) { h.last_used_byte = 250; });
  EXPECT_EQ(data_new_record(1), 0u);
  EXPECT_EQ(io_status, status::bad_geometry);
  patch_header(path, 0, [](FileHeader& h) { h.last_used_byte = 2147483599; h.physical_end = 0x7FFFFFFF; });
  EXPECT_EQ(data_new_record(1), 0u);
  EXPECT_EQ(io_status, status::file_space_full);
}

// Offsets are 32 bits wide, but last_used_byte is signed: 2^31 - 1 is the
// largest offset a file can hold. A data file whose header says it is nearly
// that large (a sparse file of that length) hands out the slots that still
// fit, its growth stopping at the limit, and then refuses with 39, its header
// as it was. No offset from 2^31 on passes a position check.
TEST_F(RecordSpaceTest, AFileNearTheLargestOffsetFillsUpToItAndThenRefuses) {
  struct Case {
    const char* name;
    std::uint16_t extension_size;
    std::uint32_t physical_end;  // after the last slot
  };
  const Case cases[] = {
      {"growth by 1000 bytes, cut at the limit", 1000, largest_file_offset},
      {"growth by the largest extension", 65535, largest_file_offset},
      {"growth by each slot", 100, 2147483599},
  };
  constexpr std::int32_t used = 2147482999;  // the next slot begins at 2147483000
  constexpr std::uint32_t records = 21474828;
  ASSERT_EQ(file_open(0, data_file("F0", 50, 0, 1).c_str(), 1), 0);
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path = data_file("N" + std::to_string(++made), 100, c.extension_size, 1);
    patch_header_at_start(path, 0, [](FileHeader& h) {
      h.last_used_byte = used;
      h.physical_end = used;
      h.entry_count = records;
    });
    set_file_length(path, used + 1u);
    ASSERT_EQ(file_open(1, path.c_str(), 1), 0);

    std::vector<RecordOffset> slots;
    for (int i = 1; i <= 10; ++i) {
      const RecordOffset slot = add(static_cast<std::uint8_t>(i));
      if (slot == 0) break;
      slots.push_back(slot);
    }
    EXPECT_EQ(io_status, status::file_space_full);
    EXPECT_EQ(slots, (std::vector<RecordOffset>{2147483000, 2147483100, 2147483200, 2147483300, 2147483400,
                                                2147483500}));
    const FileHeader header = header_at_start(path);
    EXPECT_EQ(header.last_used_byte, 2147483599);
    EXPECT_EQ(header.physical_end, c.physical_end);
    EXPECT_EQ(header.entry_count, records + 6);
    EXPECT_EQ(header.serial_counter, 6u);
    EXPECT_EQ(control_blocks[1].header_image.entry_count, header.entry_count);
    EXPECT_EQ(file_length(path), std::uintmax_t{c.physical_end} + 1);
    EXPECT_EQ(bytes_at(path, 2147483500, 100), Bytes(100, 6));
    const Bytes tail = bytes_at(path, 2147483600, c.physical_end - 2147483599u);
    EXPECT_EQ(tail, Bytes(c.physical_end - 2147483599u, 0xFF)) << "the space behind the last slot reads released";

    // Refused again, nothing changes.
    EXPECT_EQ(data_new_record(1), 0u);
    EXPECT_EQ(io_status, status::file_space_full);
    EXPECT_EQ(header_at_start(path).last_used_byte, header.last_used_byte);
    EXPECT_EQ(header_at_start(path).entry_count, header.entry_count);

    std::uint8_t record[100];
    EXPECT_EQ(data_read_record(1, 2147483500, record), 0);
    for (RecordOffset beyond : {2147483600u, 0x80000000u, 0xFFFFFF9Cu}) {
      SCOPED_TRACE(beyond);
      EXPECT_EQ(data_read_record(1, beyond, record), status::offset_past_end);
      EXPECT_EQ(data_write_record(1, beyond, record), status::offset_past_end);
    }
    EXPECT_EQ(file_length(path), std::uintmax_t{c.physical_end} + 1);
    ASSERT_EQ(file_close(1), 0);
  }
}

TEST_F(RecordSpaceTest, PositionChecksReadTheHeaderAgainBeforeRefusing) {
  open_data(1);
  const RecordOffset a = add(1);
  std::uint8_t record[100];
  EXPECT_EQ(data_read_record(1, 0, record), status::offset_zero);
  EXPECT_EQ(data_read_record(1, 300, record), status::offset_past_end);
  EXPECT_EQ(data_read_record(1, a, nullptr), status::no_buffer);
  EXPECT_EQ(data_write_record(1, a, nullptr), status::no_buffer);
  ASSERT_EQ(data_read_record(1, a, record), 0);
  EXPECT_EQ(record[99], 1);
  // Another program adds a record.
  const int other = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(other, 0);
  Bytes header(64);
  encode_file_header(header_in_file(path), header.data());
  put_i32(&header[28], 399);
  ASSERT_EQ(os_file_seek(other, 0), 0);
  ASSERT_EQ(os_file_write(other, header.data(), 64), 64);
  EXPECT_EQ(os_file_close(other), 0);
  EXPECT_EQ(data_read_record(1, 300, record), 0);
  EXPECT_EQ(data_release_record(1, 0), status::offset_zero);
  EXPECT_EQ(data_new_record(2), 0u);
  EXPECT_EQ(io_status, status::file_not_open);
}

TEST_F(RecordSpaceTest, SharedNewSlotStaysLockedHeaderLockIsReleased) {
  open_data(1);
  const std::string file0 = dir.file("F0");
  const int other = os_file_open(file0.c_str(), ShareMode::shared);
  ASSERT_GE(other, 0);
  const RecordOffset slot = data_new_record(1);
  ASSERT_EQ(slot, 200u);
  // The record length of file 1 is 100: slot 200 is lock byte 2.
  EXPECT_NE(os_lock_byte(other, (1u << 24) + 2), 0);
  EXPECT_EQ(os_lock_byte(other, 1u << 24), 0);
  EXPECT_EQ(os_unlock_byte(other, 1u << 24), 0);
  // A busy header fails the call after its retries, without a change.
  ASSERT_EQ(unlock_record(slot, &control_blocks[1]), 0);
  ASSERT_EQ(os_lock_byte(other, 1u << 24), 0);
  const Bytes before = read_file_bytes(path);
  EXPECT_EQ(data_new_record(1), 0u);
  EXPECT_EQ(io_status, status::record_locked);
  EXPECT_EQ(read_file_bytes(path), before);
  EXPECT_EQ(os_file_close(other), 0);
}

// A new slot whose header lock cannot be released, or whose header write
// fails, is not handed out: the call fails, so nobody would ever write or give
// back the slot, and the header goes back in the file (not only in memory) to
// what it was. The slot's lock and the header lock are not left held. Only
// when the header cannot be put back either does the file keep the slot; the
// image in memory then says so too.
TEST_F(RecordSpaceTest, AFailedNewSlotIsTakenBackInTheFileNotOnlyInMemory) {
  struct Fault {
    FaultOperation operation;
    int nth;
    FaultKind kind;
  };
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::int16_t status;
    bool slot_kept;  // the file still hands out slot 300
  };
  const Case cases[] = {
      {"header unlock refused", {{FaultOperation::unlock, 1, FaultKind::fail}}, status::unlock_failed, false},
      {"header write short", {{FaultOperation::write, 1, FaultKind::short_transfer}}, status::short_write, false},
      {"header write refused", {{FaultOperation::write, 1, FaultKind::fail}}, status::short_write, false},
      {"header unlock refused, header not put back",
       {{FaultOperation::unlock, 1, FaultKind::fail}, {FaultOperation::write, 2, FaultKind::fail}},
       status::unlock_failed,
       true},
  };
  ASSERT_EQ(file_open(0, data_file("F0", 50, 0, 1).c_str(), 1), 0);
  const int other = os_file_open(dir.file("F0").c_str(), ShareMode::shared);
  ASSERT_GE(other, 0);
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path = data_file("D" + std::to_string(++made), 100, 1000, 1);
    ASSERT_EQ(file_open(1, path.c_str(), 1), 0);
    ASSERT_EQ(add(1), 200u);  // the file now has room up to 999: no growth below
    const Bytes before = read_file_bytes(path);
    FileHeader handed_out = header_in_file(path);
    ++handed_out.entry_count;
    ++handed_out.serial_counter;
    handed_out.last_used_byte = 399;

    clear_faults();
    for (const Fault& f : c.faults) inject_fault(f.operation, f.nth, f.kind);
    EXPECT_EQ(data_new_record(1), 0u);
    EXPECT_EQ(io_status, c.status);
    EXPECT_EQ(last_serial_number, 0u);
    clear_faults();
    const FileHeader on_disk = header_in_file(path);
    if (c.slot_kept) {
      EXPECT_EQ(on_disk.entry_count, 2u);
      EXPECT_EQ(on_disk.last_used_byte, 399);
      EXPECT_EQ(on_disk.serial_counter, handed_out.serial_counter);
    } else {
      EXPECT_EQ(read_file_bytes(path), before);
    }
    const FileHeader& in_memory = control_blocks[1].header_image;
    EXPECT_EQ(in_memory.entry_count, on_disk.entry_count);
    EXPECT_EQ(in_memory.last_used_byte, on_disk.last_used_byte);
    EXPECT_EQ(in_memory.serial_counter, on_disk.serial_counter);
    // Neither the header nor slot 300 is held any more.
    EXPECT_EQ(os_lock_byte(other, 1u << 24), 0);
    EXPECT_EQ(os_unlock_byte(other, 1u << 24), 0);
    EXPECT_EQ(os_lock_byte(other, (1u << 24) + 3), 0);
    EXPECT_EQ(os_unlock_byte(other, (1u << 24) + 3), 0);
    // The next add takes the slot the failed one gave back.
    EXPECT_EQ(add(2), c.slot_kept ? 400u : 300u);
    EXPECT_EQ(header_in_file(path).entry_count, c.slot_kept ? 3u : 2u);
    ASSERT_EQ(file_close(1), 0);
  }
  EXPECT_EQ(os_file_close(other), 0);
}

// Releasing: the slot's own unlock may fail unnoticed, the header's may not;
// the record is released in the file all the same, and the count in memory
// says what the file says.
TEST_F(RecordSpaceTest, RefusedHeaderUnlockFailsAReleaseAfterTheHeaderIsWritten) {
  open_data(1);
  const int other = os_file_open(dir.file("F0").c_str(), ShareMode::shared);
  ASSERT_GE(other, 0);
  const RecordOffset a = add(1);
  ASSERT_EQ(a, 200u);
  ASSERT_EQ(add(2), 300u);
  clear_faults();
  inject_fault(FaultOperation::unlock, 1);
  EXPECT_EQ(data_release_record(1, 300), 0);
  EXPECT_EQ(io_status, 0);
  clear_faults();
  inject_fault(FaultOperation::unlock, 2);
  EXPECT_EQ(data_release_record(1, a), status::unlock_failed);
  EXPECT_EQ(header_in_file(path).entry_count, 0u);
  EXPECT_EQ(header_in_file(path).deleted_chain_head, a);
  EXPECT_EQ(control_blocks[1].header_image.entry_count, 0u);
  ASSERT_EQ(unlock_record(0, &control_blocks[1]), 0);
  EXPECT_EQ(os_file_close(other), 0);
}

TEST_F(RecordSpaceTest, ReadOnlyAndIndexFilesRefuseRecordChanges) {
  ASSERT_EQ(file_open(0, data_file("F0").c_str(), 8), 0);
  ASSERT_EQ(file_open(2, index_file("I").c_str(), 0), 0);
  std::uint8_t record[100] = {};
  EXPECT_EQ(data_new_record(0), 0u);
  EXPECT_EQ(io_status, status::read_only_file);
  EXPECT_EQ(data_write_record(0, 100, record), status::read_only_file);
  EXPECT_EQ(data_release_record(0, 100), status::read_only_file);
  EXPECT_EQ(data_new_record(2), 0u);
  EXPECT_EQ(io_status, status::not_data_file);
  // Nodes come from the same space: the first lies at the first node boundary.
  EXPECT_EQ(file_allocate_space(&control_blocks[3], 512), 512u);
  EXPECT_EQ(control_blocks[2].header_image.last_used_byte, 1023);
}

}  // namespace
