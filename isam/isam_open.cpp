// Opening the set of files that a parameter file (or its description) gives,
// and closing it.
#include <cstdio>
#include <cstring>

#include "file/compare_keys.h"
#include "file/control_block.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/open_failure.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"
#include "isam/parameter_description.h"

namespace {

// Where one key (an index or member record) goes in the tables.
struct KeyPlace {
  FileNumber key = 0;
  std::int16_t ordinal = 0;
  FileNumber owner = 0;
};

// The description being opened, where its text ended early, and the count
// of control blocks that its header gives.
struct Opening {
  ParameterTextEndPlace ended;
  std::int16_t block_count = 0;
};

std::int16_t claim_number(const Opening& opening, FileNumber number) {
  if (number < 0 || number >= opening.block_count) return set_isam_status(status::bad_file_number, number);
  if (file_claimed[number] != 0) return set_isam_status(status::file_number_in_use, number);
  file_claimed[number] = 1;
  return 0;
}

// Copies a label into an owned copy. memory_code names the status of the
// record kind; a label of 512 characters or more is refused.
std::int16_t copy_label(const std::string& text, char*& copy, std::int16_t memory_code, FileNumber number) {
  if (text.size() > static_cast<std::size_t>(max_label_length)) {
    return set_isam_status(status::label_too_long, number);
  }
  auto* block = static_cast<char*>(mem_alloc(static_cast<std::uint16_t>(text.size() + 1), 1));
  if (block == nullptr) return set_isam_status(memory_code, number);
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  // A member's row is taken over when a later index record claims the
  // member's number (its file_open then fails); the copy it held goes.
  mem_free(copy);
  copy = block;
  return 0;
}

// Fills the tables of one key from its record and its segment records.
std::int16_t fill_key_tables(const KeyDescription& key, const KeyPlace& place) {
  const FileNumber k = place.key;
  key_list[place.owner][place.ordinal] = k;
  key_owner[k] = place.owner;
  null_key_byte[k] = static_cast<std::uint8_t>(key.null_key_byte & 0xFF);
  null_key_flag[k] = key.null_key_flag;
  no_record_check[k] = 0;
  std::int16_t remaining = key.key_length;
  for (int s = 0; s < key.segment_count; ++s) {
    if (static_cast<std::size_t>(s) >= key.segments.size()) {
      return set_isam_status(status::segment_record_incomplete, k);
    }
    KeySegment& segment = key_segments[k][s];
    segment.position = key.segments[s].position;
    segment.length = key.segments[s].length;
    segment.mode = key.segments[s].mode;
    if (!segment_mode_buildable(segment.mode)) return set_isam_status(status::bad_segment_mode, k);
    int kind = segment.mode & 0x0F;
    if (kind == 3) {
      control_blocks[place.owner].serial_position = static_cast<std::uint16_t>(segment.position + 1);
    } else if (kind == 4 || kind == 5) {
      no_record_check[k] = 1;
    }
    remaining = static_cast<std::int16_t>(remaining - segment.length);
  }
  if (remaining != (key.duplicates == 1 ? 4 : 0)) return set_isam_status(status::key_length_mismatch, k);
  if (key.segment_count < max_key_segments) key_segments[k][key.segment_count].position = -1;
  return 0;
}

// The segments of an open key must lie inside the owner's records and the key
// must fit the 64-byte key buffers; damaged or malformed geometry is refused
// here rather than read or written past a buffer later.
std::int16_t check_key_geometry(const KeyDescription& key, const KeyPlace& place) {
  const FileNumber k = place.key;
  const int record_length = control_blocks[place.owner].header_image.record_length;
  int total = 0;
  for (int s = 0; s < key.segment_count; ++s) {
    const KeySegment& segment = key_segments[k][s];
    if (segment.position < 0 || segment.length < 0 ||
        segment.position + segment.length > record_length) {
      return set_isam_status(status::bad_geometry, k);
    }
    total += segment.length;
  }
  const FileControlBlock& block = control_blocks[k];
  bool duplicates = block.block_state != block_free ? block.header_image.duplicate_flag != 0
                                                     : key.duplicates == 1;
  if (total + (duplicates ? 4 : 0) > key_buffer_size) return set_isam_status(status::bad_geometry, k);
  return 0;
}

// The file layer opens any key type that names no compressed keys, but the
// first comparison of keys of a type compare_keys does not know ends the
// program (fatal error 210), in the middle of a walk or an update. Such a key
// is refused here, before anything reads or changes it. A member the file
// does not hold has no key type to look at.
std::int16_t check_key_type(FileNumber key) {
  const FileControlBlock& block = control_blocks[key];
  if (block.block_state == block_free) return 0;
  if (!key_type_comparable(block.header_image.key_type)) return set_isam_status(status::key_type_not_comparable, key);
  return 0;
}

std::int16_t open_member(const Opening& opening, const KeyDescription& key, FileNumber index, int place,
                         std::int16_t ordinal, FileNumber owner) {
  const FileNumber member = static_cast<FileNumber>(index + place);
  if (key.number != member) return set_isam_status(status::bad_member_number, member);
  if (key.segment_count > max_key_segments || key.segment_count < 0) {
    return set_isam_status(status::too_many_segments, member);
  }
  if (opening.ended.at(key, ParameterTextEnd::member_label)) {
    return set_isam_status(status::index_label_missing, member);
  }
  if (std::int16_t rc = copy_label(key.label, index_labels[member].text, status::index_label_no_memory, member)) {
    return rc;
  }
  index_labels[member].value = key.label_value;
  const KeyPlace where{member, static_cast<std::int16_t>(ordinal + place), owner};
  if (std::int16_t rc = fill_key_tables(key, where)) return rc;
  if (std::int16_t rc = check_key_geometry(key, where)) return rc;
  return check_key_type(member);
}

// Opens one index file and fills the tables of its keys. ordinal is advanced
// past the keys it covers.
std::int16_t open_index_file(const Opening& opening, const IndexFileDescription& file, FileNumber owner,
                             std::int16_t key_count, std::int16_t& ordinal) {
  const KeyDescription& host = file.host;
  const std::int16_t index = host.number;
  if (opening.ended.at(file, ParameterTextEnd::index_name)) {
    return set_isam_status(status::index_record_incomplete, ordinal);
  }
  if (file.file_name.size() > static_cast<std::size_t>(max_file_name_length)) {
    return set_isam_status(status::name_too_long, index);
  }
  if (opening.ended.at(file, ParameterTextEnd::index_numbers)) {
    return set_isam_status(status::index_record_incomplete, ordinal);
  }
  const std::int16_t member_count = file.member_count;
  if (host.segment_count > max_key_segments || host.segment_count < 0) {
    return set_isam_status(status::too_many_segments, index);
  }
  if (member_count < 0) return set_isam_status(status::bad_member_number, static_cast<FileNumber>(index + 1));
  const int keys_covered = member_count + 1;
  if (ordinal + keys_covered > key_count || ordinal + keys_covered > max_keys_per_file) {
    return set_isam_status(status::too_many_keys, owner);
  }
  if (std::int16_t rc = claim_number(opening, index)) return rc;
  if (index + member_count >= opening.block_count) {
    return set_isam_status(status::bad_file_number, opening.block_count);
  }
  if (opening.ended.at(file, ParameterTextEnd::index_label)) {
    return set_isam_status(status::index_label_missing, index);
  }
  if (std::int16_t rc = copy_label(host.label, index_labels[index].text, status::index_label_no_memory, index)) {
    return rc;
  }
  index_labels[index].value = host.label_value;
  const KeyPlace where{index, ordinal, owner};
  if (std::int16_t rc = fill_key_tables(host, where)) return rc;
  if (file_open(index, file.file_name.c_str(), static_cast<std::uint16_t>(file.file_mode)) != 0) {
    return set_isam_status(io_status, index);
  }
  if (std::int16_t rc = check_key_geometry(host, where)) return rc;
  if (std::int16_t rc = check_key_type(index)) return rc;
  for (int m = 1; m <= member_count; ++m) {
    if (static_cast<std::size_t>(m) > file.members.size()) {
      return set_isam_status(status::member_record_incomplete, static_cast<FileNumber>(index + m));
    }
    if (std::int16_t rc = open_member(opening, file.members[m - 1], index, m, ordinal, owner)) return rc;
  }
  ordinal = static_cast<std::int16_t>(ordinal + keys_covered);
  return 0;
}

// Opens one data file and its index files. last_number carries the data
// file number as far as the description gives it, which is what a record
// the text ended before is reported for.
std::int16_t open_data_file(const Opening& opening, const DataFileDescription& data, FileNumber& last_number) {
  const std::int16_t number = data.number;
  last_number = number;
  if (opening.ended.at(data, ParameterTextEnd::data_name)) {
    return set_isam_status(status::data_record_incomplete, number);
  }
  if (data.file_name.size() > static_cast<std::size_t>(max_file_name_length)) {
    return set_isam_status(status::name_too_long, number);
  }
  if (opening.ended.at(data, ParameterTextEnd::data_numbers)) {
    return set_isam_status(status::data_record_incomplete, number);
  }
  const std::int16_t key_count = data.key_count;
  if (key_count > max_keys_per_file) return set_isam_status(status::too_many_keys, number);
  if (std::int16_t rc = claim_number(opening, number)) return rc;
  if (opening.ended.at(data, ParameterTextEnd::data_first_label)) {
    return set_isam_status(status::data_label_missing, number);
  }
  if (std::int16_t rc = copy_label(data.first_label, data_file_labels[number].first, status::data_label_no_memory,
                                   number)) {
    return rc;
  }
  if (opening.ended.at(data, ParameterTextEnd::data_second_label)) {
    return set_isam_status(status::data_label_missing, number);
  }
  if (std::int16_t rc = copy_label(data.second_label, data_file_labels[number].second,
                                   status::data_label_no_memory, number)) {
    return rc;
  }
  if (file_open(number, data.file_name.c_str(), static_cast<std::uint16_t>(data.file_mode)) != 0) {
    return set_isam_status(io_status, number);
  }
  // A record length of 0 would divide by zero in the slot arithmetic and never
  // move a physical walk along.
  if (control_blocks[number].header_image.record_length == 0) {
    return set_isam_status(status::bad_geometry, number);
  }
  std::int16_t ordinal = 0;
  for (std::size_t i = 0; ordinal < key_count; ++i) {
    if (i >= data.index_files.size()) return set_isam_status(status::index_record_incomplete, ordinal);
    if (std::int16_t rc = open_index_file(opening, data.index_files[i], number, key_count, ordinal)) return rc;
  }
  if (ordinal < max_keys_per_file) key_list[number][ordinal] = -1;
  return 0;
}

void reset_rows() {
  for (int n = 0; n < max_file_numbers; ++n) {
    file_claimed[n] = 0;
    key_owner[n] = -1;
    current_record_offset[n] = 0;
    current_record_buffer[n] = nullptr;
    key_list[n][0] = -1;
    key_segments[n][0].position = -1;
    null_key_flag[n] = 0;
    no_record_check[n] = 0;
  }
}

// Closes every claimed file and releases the tables, so that nothing of a set
// that failed to open stays open.
void undo_open() {
  for (int n = 0; n < max_file_numbers; ++n) {
    if (file_claimed[n] != 0) {
      // The open has failed already and reports its own status; a claimed
      // number whose open failed is among these, and its close fails too.
      static_cast<void>(file_close(static_cast<FileNumber>(n)));
      file_claimed[n] = 0;
    }
    key_owner[n] = -1;
  }
  release_label_copies();
  file_layer_release();
}

}  // namespace

std::int16_t isam_open(const char* parameter_file) {
  isam_status = 0;
  forget_open_failure();
  ParameterDescription description;
  if (!isam_describe_parameter_file(parameter_file, description)) {
    note_open_failure(0, parameter_file, status::parameter_file_missing);
    return set_isam_status(status::parameter_file_missing, 0);
  }
  return isam_open_description(description);
}

std::int16_t isam_open_description(const ParameterDescription& description) {
  isam_status = 0;
  forget_open_failure();
  if (description.text_end == ParameterTextEnd::header) return set_isam_status(status::header_record_incomplete, 0);
  const int files = description.data_file_count + description.index_file_count;
  if (files > 50) return set_isam_status(status::too_many_files, 0);
  if (files >= 48) return set_isam_status(status::reserved_numbers_short, 0);
  // A negative count is handed on as such, for the file layer to refuse.
  const std::int16_t blocks = static_cast<std::int16_t>(files + 3 < 0 ? -1 : files + 3);
  if (file_layer_init(description.node_buffer_count, blocks, description.node_sectors) != 0) {
    return set_isam_status(io_status, 0);
  }
  // Only now, with no other set open, are the label rows emptied.
  release_label_copies();
  const Opening opening{ParameterTextEndPlace(description), blocks};
  data_file_count = description.data_file_count;
  reset_rows();

  FileNumber last_number = 0;
  for (int i = 0; i < data_file_count && isam_status == 0; ++i) {
    if (static_cast<std::size_t>(i) >= description.data_files.size()) {
      set_isam_status(status::data_record_incomplete, last_number);
      break;
    }
    static_cast<void>(open_data_file(opening, description.data_files[i], last_number));  // leaves isam_status
  }
  if (isam_status == 0) {
    for (LockEntry& entry : lock_table) entry = LockEntry{};
    return 0;
  }
  undo_open();
  return isam_status;
}

std::int16_t isam_close() {
  if (control_blocks == nullptr) {
    set_io_status(0);
    return 0;
  }
  release_label_copies();
  isam_status = 0;
  std::int16_t result = 0;
  const int limit = file_count < max_file_numbers ? file_count : max_file_numbers;
  for (int n = 0; n < limit; ++n) {
    if (file_claimed[n] == 0) continue;
    if (file_close(static_cast<FileNumber>(n)) == 0) {
      file_claimed[n] = 0;
      current_record_offset[n] = 0;
    } else if (result == 0) {
      result = set_isam_status(io_status, static_cast<FileNumber>(n));
    }
  }
  for (int n = 0; n < max_file_numbers; ++n) {
    file_claimed[n] = 0;
    current_record_offset[n] = 0;
    current_record_buffer[n] = nullptr;
    key_owner[n] = -1;
  }
  file_layer_release();
  return result;
}
