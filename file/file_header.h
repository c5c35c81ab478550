// The 64-byte header at the front of every data file and index file, and of
// every further index member (member k's header lies at offset 64 * k).
#pragma once

#include <cstdint>

#include "file/types.h"

constexpr std::uint16_t file_header_size = 64;
constexpr std::uint16_t expected_format = 97;  // format_word of every file we open

// Where file_mode lies in a header: an open that stores a new mode writes
// these bytes alone, so that it cannot undo what others wrote around them.
constexpr std::uint16_t file_mode_offset = 8;
constexpr std::uint16_t file_mode_size = 2;

// File mode bits, as given to file_open and stored in file_mode.
constexpr std::uint16_t mode_shared = 1;     // others may read and write; region locks are taken
constexpr std::uint16_t mode_permanent = 2;  // handle never closed to save handles
constexpr std::uint16_t mode_read_only = 8;  // we only read, others may only read
// Given with both bits above, by our own reading commands only and never
// stored in a file: we only read, while others may read and write as in a
// shared file. Region locks are taken and headers and nodes read afresh as
// in a shared file; every change is refused as in a read-only one.
constexpr std::uint16_t mode_beside_others = 0x4000;
constexpr std::uint16_t mode_reading_beside_others = mode_beside_others | mode_shared | mode_read_only;

// file_type values.
constexpr std::int16_t file_type_data = 0;
constexpr std::int16_t file_type_index = 1;

// Decoded form of the header. Byte offsets in the file are given beside each
// field; decode_file_header and encode_file_header are the only code that knows
// them. Reserved bytes are kept so that a header is written back as it was read.
struct FileHeader {
  std::uint16_t format_word = 0;          // 0
  std::uint16_t node_length = 0;          // 2
  std::uint16_t record_length = 0;        // 4
  std::uint16_t extension_size = 0;       // 6
  std::uint16_t file_mode = 0;            // 8
  std::int16_t file_type = 0;             // 10
  std::uint8_t reserved_12[4] = {};       // 12
  std::uint8_t update_flag = 0;           // 16
  std::uint8_t key_type = 0;              // 17
  std::uint8_t duplicate_flag = 0;        // 18
  std::uint8_t reserved_19 = 0;           // 19
  std::uint32_t entry_count = 0;          // 20
  std::uint32_t deleted_chain_head = 0;   // 24
  std::int32_t last_used_byte = 0;        // 28, compared as signed
  std::uint32_t physical_end = 0;         // 32
  std::uint32_t serial_counter = 0;       // 36
  std::uint32_t root_node = 0;            // 40
  std::uint8_t reserved_44[6] = {};       // 44
  std::uint16_t leaf_byte_limit = 0;      // 50
  std::uint16_t branch_byte_limit = 0;    // 52
  std::int16_t leaf_key_limit = 0;        // 54
  std::int16_t branch_key_limit = 0;      // 56
  std::int16_t key_length = 0;            // 58
  std::int16_t member_count = 0;          // 60
  std::int16_t member_number = 0;         // 62
};

void decode_file_header(const std::uint8_t* bytes, FileHeader& header);
void encode_file_header(const FileHeader& header, std::uint8_t* bytes);
