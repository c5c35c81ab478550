// The set as its parameter file describes it: the header record, and for each
// data file its record, the index records of its keys, their members and the
// segment records of every key, each with the numbers as the text gives them.
// This is the one reader of the format: isam_open reads the file into a
// description and opens the set from it, and the tools read, write and open
// sets through the same record.
//
// A description is read as far as the text holds records: a missing or
// malformed token ends it, and text_end says where. The record being read
// then is kept if it was begun (its first token read), with what was read of
// it; a segment record that was not read whole is left out. Nothing is checked
// here beyond what it takes to follow the records (a count that cannot be
// followed ends the reading at a record the open refuses); the open checks
// the rest, in the order of the text, so that a description from a damaged
// file fails the open exactly where reading the file would have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"

struct SegmentDescription {
  std::int16_t position = 0;  // byte position in the data record
  std::int16_t length = 0;
  std::int16_t mode = 0;

  bool operator==(const SegmentDescription&) const = default;
};

// An index file's own key (its host record) or one of its members.
struct KeyDescription {
  FileNumber number = 0;
  std::int16_t key_length = 0;
  std::int16_t label_value = 0;
  std::int16_t duplicates = 0;
  std::int16_t null_key_flag = 0;
  std::int16_t null_key_byte = 0;
  std::int16_t segment_count = 0;  // as the record gives it
  std::string label;
  std::vector<SegmentDescription> segments;

  bool operator==(const KeyDescription&) const = default;
};

struct IndexFileDescription {
  std::string file_name;
  std::int16_t extension_size = 0;
  std::int16_t file_mode = 0;
  std::int16_t member_count = 0;  // as the record gives it
  KeyDescription host;            // its number is the index file's
  std::vector<KeyDescription> members;

  bool operator==(const IndexFileDescription&) const = default;
};

struct DataFileDescription {
  FileNumber number = 0;
  std::string file_name;
  std::int16_t record_length = 0;
  std::int16_t extension_size = 0;
  std::int16_t file_mode = 0;
  std::int16_t key_count = 0;  // as the record gives it
  std::string first_label;
  std::string second_label;
  std::vector<IndexFileDescription> index_files;

  bool operator==(const DataFileDescription&) const = default;
};

// Where the reading ended: complete when every record the counts ask for was
// read; count_out_of_range at a count the records cannot be followed by (the
// open refuses the record that gives it); otherwise the token at which the
// text gave out (ended, or held a malformed number), named by the record and
// the field it was to be.
enum class ParameterTextEnd {
  complete,
  count_out_of_range,
  header,              // one of the header's four numbers
  data_number,         // a data-file record's first number: the record is not kept
  data_name,
  data_numbers,        // record length, extension, mode, key count
  data_first_label,
  data_second_label,
  index_number,        // an index record's first number: the record is not kept
  index_name,
  index_numbers,       // the nine numbers after the name
  index_label,
  segment,             // a segment record of the last key kept: it is not kept
  member_numbers,      // a member record's seven numbers: the record is not kept
  member_label,
};

struct ParameterDescription {
  std::int16_t node_buffer_count = 0;
  std::int16_t index_file_count = 0;
  std::int16_t node_sectors = 0;
  std::int16_t data_file_count = 0;
  std::vector<DataFileDescription> data_files;
  ParameterTextEnd text_end = ParameterTextEnd::complete;

  bool operator==(const ParameterDescription&) const = default;
};

// Where in a description its text ended early: the field named by text_end,
// in the last record of each kind that the description holds (a data file,
// an index file of it, a key of that index file).
class ParameterTextEndPlace {
 public:
  explicit ParameterTextEndPlace(const ParameterDescription& description);
  bool at(const DataFileDescription& data, ParameterTextEnd field) const {
    return end_ == field && &data == last_data_;
  }
  bool at(const IndexFileDescription& index, ParameterTextEnd field) const {
    return end_ == field && &index == last_index_;
  }
  bool at(const KeyDescription& key, ParameterTextEnd field) const { return end_ == field && &key == last_key_; }

 private:
  ParameterTextEnd end_;
  const DataFileDescription* last_data_ = nullptr;
  const IndexFileDescription* last_index_ = nullptr;
  const KeyDescription* last_key_ = nullptr;  // the index file's last member, or its host
};

// Reads the parameter file into `description`; false when it cannot be
// opened (the platform keeps the reason).
[[nodiscard]] bool isam_describe_parameter_file(const char* parameter_file, ParameterDescription& description);
// The same for text in memory. DOS's conventions hold as in a file: CR and LF
// are white space, a Ctrl-Z ends the text.
[[nodiscard]] ParameterDescription isam_describe_parameter_text(const std::string& text);

// The text of a parameter file that describes `description`, one record a
// line, each segment record on a line of its own; the counts are written as
// the description gives them. Reading it back gives the description again
// when it was complete, its counts match what it holds, and no name or label
// is empty or holds white space.
[[nodiscard]] std::string isam_encode_parameter_description(const ParameterDescription& description);

// Opens the set that `description` gives, as isam_open opens the set of a
// parameter file (isam_open reads the file and calls this): every check,
// status and file number is the same, in the same order, and where the text
// ended early the open goes as far as it held and reports the record
// incomplete there.
[[nodiscard]] std::int16_t isam_open_description(const ParameterDescription& description);
