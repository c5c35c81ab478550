// The description of a whole database as its parameter file gives it: the
// node pool, every data file with its record geometry, and the index files
// of each data file with their members and key segments. Tools and tests use
// it to write parameter files, to create empty files, and to know which keys
// belong to which data file without asking the ISAM layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"

struct SegmentSpec {
  std::int16_t position = 0;  // byte position in the data record
  std::int16_t length = 0;
  std::int16_t mode = 0;      // segment mode: low 4 bits transformation, 0x10 and 0x20 flags
};

// One key: the host index of an index file, or one of its further members.
struct KeySpec {
  FileNumber number = 0;
  std::int16_t key_length = 0;      // segment lengths, plus 4 with duplicates
  std::int16_t label_value = 0;
  std::int16_t duplicates = 0;      // 1: keys may repeat and end in the record offset
  std::int16_t null_key_flag = 0;   // 1: a key of fill bytes only is not stored
  std::int16_t null_key_byte = 32;  // the fill byte of that test
  std::string label = "KEY";
  std::vector<SegmentSpec> segments;

  bool allows_duplicates() const { return duplicates == 1; }
};

struct IndexFileSpec {
  std::string file_name;
  std::int16_t extension_size = 4096;
  std::int16_t file_mode = 0;
  KeySpec host;                  // its number is the index file's number
  std::vector<KeySpec> members;  // member m has number host.number + m

  FileNumber number() const { return host.number; }
  // Host first, then the members in order.
  std::vector<const KeySpec*> keys() const;
};

struct DataFileSpec {
  FileNumber number = 0;
  std::string file_name;
  std::int16_t record_length = 0;
  std::int16_t extension_size = 4096;
  std::int16_t file_mode = 0;
  std::string first_label = "DATA";
  std::string second_label = "FILE";
  std::vector<IndexFileSpec> indexes;

  // Host indexes and members, the key count of the data-file record.
  int key_count() const;
  std::vector<const KeySpec*> keys() const;
};

struct DatabaseLayout {
  std::int16_t node_buffer_count = 8;
  std::int16_t node_sectors = 4;  // node length = node_sectors * 128
  std::vector<DataFileSpec> data_files;

  // The index file count of the header record when it was read from a file
  // that declares more than it describes; -1: the numbers described.
  int declared_index_file_count = -1;

  std::uint16_t node_length() const { return static_cast<std::uint16_t>(node_sectors * 128); }
  // File numbers taken by index files, members included.
  int described_index_numbers() const;
  // The header record's index file count.
  int index_file_count() const;
  // Data files + index numbers + the 3 reserved numbers.
  int control_block_count() const { return static_cast<int>(data_files.size()) + index_file_count() + 3; }

  const DataFileSpec* data_file(FileNumber number) const;
  // The key with this number and the data file that owns it, or null.
  const KeySpec* key(FileNumber number, const DataFileSpec** owner = nullptr,
                     const IndexFileSpec** index = nullptr) const;
};

// A key over one field, for the common case. The key length follows from the
// field and the duplicate rule.
KeySpec single_field_key(FileNumber number, std::int16_t position, std::int16_t length,
                         bool duplicates, std::int16_t mode = 0, const std::string& label = "KEY");

// Empty when the layout can be written and opened: numbers below the control
// block count and not used twice, members numbered after their host, key
// lengths that match their segments, at most 12 keys per file and 7 segments
// per key, at most 47 data and index numbers, names that fit. Otherwise what
// is wrong.
std::string validate_layout(const DatabaseLayout& layout);
