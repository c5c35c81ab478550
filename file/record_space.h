// Record slots of data files: handing out, releasing and chaining slots, serial
// numbers, whole-record reads and writes, position checks, and file growth.
#pragma once

#include <cstdint>

#include "file/control_block.h"
#include "file/slot_walk.h"

constexpr int scratch_block_size = 512;

// The largest byte offset a data or index file can hold. Offsets are 32-bit
// unsigned, but last_used_byte is a signed 32-bit field and every program
// compares offsets against it as such: an offset from 2^31 on would read as
// negative, below every end. So no slot, node or pre-filled byte lies past
// 2^31 - 1.
constexpr RecordOffset largest_file_offset = 0x7FFFFFFF;
extern std::uint8_t scratch_block[scratch_block_size];
extern std::uint32_t last_serial_number;

// Offset of the first record slot: the smallest multiple of record_length not below 128.
std::uint16_t first_record_position(std::uint16_t record_length);

// A reader of slot bytes through block's handle, for the slot walker; the
// status of its last transfer lands in status (0, or why it failed).
SlotBytesReader slot_reader_through(FileControlBlock* block, std::int16_t& status);

// A slot for a new record, region-locked for the caller in a shared file; 0 on failure.
[[nodiscard]] RecordOffset data_new_record(FileNumber number);
[[nodiscard]] std::int16_t data_release_record(FileNumber number, RecordOffset offset);
[[nodiscard]] std::int16_t data_read_record(FileNumber number, RecordOffset offset, void* buffer);
[[nodiscard]] std::int16_t data_write_record(FileNumber number, RecordOffset offset,
                                             const void* buffer);
[[nodiscard]] std::int16_t data_check_position(FileControlBlock* block, RecordOffset offset);
// data_check_position for a walk's step: an offset inside the used area the
// header already shows passes here, as there; every other goes through it.
[[nodiscard]] inline std::int16_t data_check_position_in_line(FileControlBlock* block, RecordOffset offset) {
  if (offset != 0 && offset <= largest_file_offset &&
      static_cast<std::int32_t>(offset) <= block->header_image.last_used_byte)
    return 0;
  return data_check_position(block, offset);
}
// Offset of the first of length new bytes of the host's file space; 0 on failure.
[[nodiscard]] RecordOffset file_allocate_space(FileControlBlock* block, std::uint16_t length);
