/*
 * Moves the 64-byte header between its file bytes and FileHeader one field at a time, so the
 * struct's padding and layout never reach the file. The opens and header reads decode; header
 * writes, and the write of the mode alone, encode. The two functions must mirror each other: an
 * offset or width changed in one alone would alter a header that is merely read and written back.
 */
#include "file/file_header.h"

#include <cstring>

// Needs 64 readable bytes and checks no value; file_table.cpp tests the decoded fields afterwards.
void decode_file_header(const std::uint8_t* bytes, FileHeader& header) {
  header.format_word = get_u16(bytes + 0);
  header.node_length = get_u16(bytes + 2);
  header.record_length = get_u16(bytes + 4);
  header.extension_size = get_u16(bytes + 6);
  header.file_mode = get_u16(bytes + file_mode_offset);
  header.file_type = get_i16(bytes + 10);
  std::memcpy(header.reserved_12, bytes + 12, sizeof header.reserved_12);
  header.update_flag = bytes[16];
  header.key_type = bytes[17];
  header.duplicate_flag = bytes[18];
  header.reserved_19 = bytes[19];
  header.entry_count = get_u32(bytes + 20);
  header.deleted_chain_head = get_u32(bytes + 24);
  header.last_used_byte = get_i32(bytes + 28);
  header.physical_end = get_u32(bytes + 32);
  header.serial_counter = get_u32(bytes + 36);
  header.root_node = get_u32(bytes + 40);
  // The array's size sets the copy: 44 + 6 ends at 50, where leaf_byte_limit starts.
  std::memcpy(header.reserved_44, bytes + 44, sizeof header.reserved_44);
  header.leaf_byte_limit = get_u16(bytes + 50);
  header.branch_byte_limit = get_u16(bytes + 52);
  header.leaf_key_limit = get_i16(bytes + 54);
  header.branch_key_limit = get_i16(bytes + 56);
  header.key_length = get_i16(bytes + 58);
  header.member_count = get_i16(bytes + 60);
  header.member_number = get_i16(bytes + 62);
}

// The fields cover bytes 0 to 63 without a gap, so the caller's buffer need not be cleared first.
// write_file_mode relies on this: it encodes a whole header, then writes only bytes 8 and 9.
void encode_file_header(const FileHeader& header, std::uint8_t* bytes) {
  put_u16(bytes + 0, header.format_word);
  put_u16(bytes + 2, header.node_length);
  put_u16(bytes + 4, header.record_length);
  put_u16(bytes + 6, header.extension_size);
  put_u16(bytes + file_mode_offset, header.file_mode);
  put_i16(bytes + 10, header.file_type);
  std::memcpy(bytes + 12, header.reserved_12, sizeof header.reserved_12);
  bytes[16] = header.update_flag;
  bytes[17] = header.key_type;
  bytes[18] = header.duplicate_flag;
  bytes[19] = header.reserved_19;
  put_u32(bytes + 20, header.entry_count);
  put_u32(bytes + 24, header.deleted_chain_head);
  put_i32(bytes + 28, header.last_used_byte);
  put_u32(bytes + 32, header.physical_end);
  put_u32(bytes + 36, header.serial_counter);
  put_u32(bytes + 40, header.root_node);
  std::memcpy(bytes + 44, header.reserved_44, sizeof header.reserved_44);
  put_u16(bytes + 50, header.leaf_byte_limit);
  put_u16(bytes + 52, header.branch_byte_limit);
  put_i16(bytes + 54, header.leaf_key_limit);
  put_i16(bytes + 56, header.branch_key_limit);
  put_i16(bytes + 58, header.key_length);
  put_i16(bytes + 60, header.member_count);
  put_i16(bytes + 62, header.member_number);
}
