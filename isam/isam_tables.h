// The ISAM layer's tables for the open set: which file numbers the parameter
// file claimed, the keys of every data file and the segments of every key,
// the label copies, the current record of every data file and the lock
// table. All rows are indexed by file number; every table has a row for each
// of the 50 possible file numbers, so a number that passed lookup_file (which
// refuses numbers at or above the control-block count) may index them.
#pragma once

#include <cstdint>

#include "file/types.h"

constexpr int max_file_numbers = 50;
constexpr int max_keys_per_file = 12;
constexpr int max_key_segments = 7;
constexpr int lock_table_size = 32;
constexpr int key_buffer_size = 64;
constexpr int max_label_length = 511;     // a label token is shorter than 512 characters
constexpr int max_file_name_length = 63;  // what a control block's file_name holds

struct KeySegment {
  std::int16_t position = -1;  // byte position in the data record; -1 ends the list
  std::int16_t length = 0;
  std::int16_t mode = 0;       // low 4 bits: transformation; 0x10 invert, 0x20 collate
};

struct LockEntry {
  FileNumber file = -1;      // -1: entry free
  std::int16_t mode = 0;     // isam_lock_mode under which the entry was made (2 or 6)
  RecordOffset offset = 0;
  // Whether the entry owns one hold of the record's region lock, which
  // isam_lock 0 or 1 gives back. Read-lock entries own none (unless the record
  // was locked before it was read again in mode 6, or is a new record), and an
  // entry whose slot was released owns none any more: the release gave the
  // lock back.
  bool holds_lock = false;
};

struct IndexLabel {
  char* text = nullptr;           // owned copy of the label token
  std::int16_t value = -1;        // label value of the index or member record
};

struct DataFileLabels {
  char* first = nullptr;   // owned copies of the two label tokens
  char* second = nullptr;
};

extern std::int16_t file_claimed[max_file_numbers];
extern std::int16_t data_file_count;
extern FileNumber key_list[max_file_numbers][max_keys_per_file];
extern FileNumber key_owner[max_file_numbers];
extern KeySegment key_segments[max_file_numbers][max_key_segments];
extern std::int16_t null_key_flag[max_file_numbers];
extern std::uint8_t null_key_byte[max_file_numbers];
extern std::uint8_t no_record_check[max_file_numbers];
extern IndexLabel index_labels[max_file_numbers];
extern DataFileLabels data_file_labels[max_file_numbers];

// Current record per data file: its offset (0 = none) and the address of the
// caller's buffer that the operation making it current was given. The layer
// keeps the address, never a copy: updates and key-order steps build keys
// from whatever that buffer holds when they are called.
extern RecordOffset current_record_offset[max_file_numbers];
extern void* current_record_buffer[max_file_numbers];

extern LockEntry lock_table[lock_table_size];
extern std::int16_t new_record_flag;

// The layer's two key buffers: target_key holds a caller's target or the key an
// index search found (and the old key during a rewrite); work_key keys built
// from records.
extern std::uint8_t target_key[key_buffer_size];
extern std::uint8_t work_key[key_buffer_size];

// True when the number names a row of the tables.
inline bool file_number_in_tables(FileNumber number) {
  return number >= 0 && number < max_file_numbers;
}

// True when the number is a key (host index or member) of the open set.
bool is_key_of_set(FileNumber number);

// Releases every label copy and marks the rows unused.
void release_label_copies();
