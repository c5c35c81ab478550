// Opening the set of files that a parameter file describes, and closing it.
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
#include "isam/parameter_tokens.h"

namespace {

// Numbers that the parameter file gives for one key (an index or member record).
struct KeyDescription {
  FileNumber key = 0;
  std::int16_t ordinal = 0;
  FileNumber owner = 0;
  std::int16_t key_length = 0;
  std::int16_t duplicates = 0;
  std::int16_t null_flag = 0;
  std::int16_t fill_byte = 0;
  std::int16_t segment_count = 0;
};

struct Reader {
  ParameterStream stream;
  std::int16_t block_count = 0;
};

// Reads count numbers; false as soon as one is missing or malformed.
bool read_numbers(Reader& reader, std::int16_t* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (read_number_token(reader.stream, values[i]) != TokenResult::ok) return false;
  }
  return true;
}

std::int16_t claim_number(const Reader& reader, FileNumber number) {
  if (number < 0 || number >= reader.block_count) return set_isam_status(status::bad_file_number, number);
  if (file_claimed[number] != 0) return set_isam_status(status::file_number_in_use, number);
  file_claimed[number] = 1;
  return 0;
}

// Reads a label token into an owned copy. missing_code / memory_code name the
// statuses of the record kind; a token of 512 characters or more is refused.
std::int16_t read_label(Reader& reader, char*& copy, std::int16_t missing_code,
                        std::int16_t memory_code, FileNumber number) {
  char text[max_label_length + 1];
  int length = 0;
  TokenResult result = read_text_token(reader.stream, text, max_label_length, length);
  if (result == TokenResult::missing) return set_isam_status(missing_code, number);
  if (result == TokenResult::too_long) return set_isam_status(status::label_too_long, number);
  auto* block = static_cast<char*>(mem_alloc(static_cast<std::uint16_t>(length + 1), 1));
  if (block == nullptr) return set_isam_status(memory_code, number);
  std::memcpy(block, text, static_cast<std::size_t>(length));
  block[length] = '\0';
  // A member's row is taken over when a later index record claims the
  // member's number (its file_open then fails); the copy it held goes.
  mem_free(copy);
  copy = block;
  return 0;
}

// Fills the tables of one key and reads its segment records.
std::int16_t fill_key_tables(Reader& reader, const KeyDescription& d) {
  const FileNumber k = d.key;
  key_list[d.owner][d.ordinal] = k;
  key_owner[k] = d.owner;
  null_key_byte[k] = static_cast<std::uint8_t>(d.fill_byte & 0xFF);
  null_key_flag[k] = d.null_flag;
  no_record_check[k] = 0;
  std::int16_t remaining = d.key_length;
  for (int s = 0; s < d.segment_count; ++s) {
    std::int16_t fields[3];
    if (!read_numbers(reader, fields, 3)) return set_isam_status(status::segment_record_incomplete, k);
    KeySegment& segment = key_segments[k][s];
    segment.position = fields[0];
    segment.length = fields[1];
    segment.mode = fields[2];
    if (!segment_mode_buildable(segment.mode)) return set_isam_status(status::bad_segment_mode, k);
    int kind = segment.mode & 0x0F;
    if (kind == 3) {
      control_blocks[d.owner].serial_position = static_cast<std::uint16_t>(segment.position + 1);
    } else if (kind == 4 || kind == 5) {
      no_record_check[k] = 1;
    }
    remaining = static_cast<std::int16_t>(remaining - segment.length);
  }
  if (remaining != (d.duplicates == 1 ? 4 : 0)) return set_isam_status(status::key_length_mismatch, k);
  if (d.segment_count < max_key_segments) key_segments[k][d.segment_count].position = -1;
  return 0;
}

// The segments of an open key must lie inside the owner's records and the key
// must fit the 64-byte key buffers; damaged or malformed geometry is refused
// here rather than read or written past a buffer later.
std::int16_t check_key_geometry(const KeyDescription& d) {
  const FileNumber k = d.key;
  const int record_length = control_blocks[d.owner].header_image.record_length;
  int total = 0;
  for (int s = 0; s < d.segment_count; ++s) {
    const KeySegment& segment = key_segments[k][s];
    if (segment.position < 0 || segment.length < 0 ||
        segment.position + segment.length > record_length) {
      return set_isam_status(status::bad_geometry, k);
    }
    total += segment.length;
  }
  const FileControlBlock& block = control_blocks[k];
  bool duplicates = block.block_state != block_free ? block.header_image.duplicate_flag != 0
                                                     : d.duplicates == 1;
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

std::int16_t read_member(Reader& reader, FileNumber index, int place, std::int16_t ordinal,
                         FileNumber owner) {
  const FileNumber member = static_cast<FileNumber>(index + place);
  // member number, key length, label value, duplicates, null-key flag, fill byte, segment count
  std::int16_t f[7];
  if (!read_numbers(reader, f, 7)) return set_isam_status(status::member_record_incomplete, member);
  if (f[0] != member) return set_isam_status(status::bad_member_number, member);
  if (f[6] > max_key_segments || f[6] < 0) return set_isam_status(status::too_many_segments, member);
  if (std::int16_t rc = read_label(reader, index_labels[member].text, status::index_label_missing,
                                   status::index_label_no_memory, member)) {
    return rc;
  }
  index_labels[member].value = f[2];
  KeyDescription d;
  d.key = member;
  d.ordinal = static_cast<std::int16_t>(ordinal + place);
  d.owner = owner;
  d.key_length = f[1];
  d.duplicates = f[3];
  d.null_flag = f[4];
  d.fill_byte = f[5];
  d.segment_count = f[6];
  if (std::int16_t rc = fill_key_tables(reader, d)) return rc;
  if (std::int16_t rc = check_key_geometry(d)) return rc;
  return check_key_type(member);
}

// Reads one key description (an index record and its members) and opens the
// index file. ordinal is advanced past the keys it covers.
std::int16_t read_key_description(Reader& reader, FileNumber owner, std::int16_t key_count,
                                  std::int16_t& ordinal) {
  std::int16_t index = 0;
  char name[max_file_name_length + 1];
  int name_length = 0;
  // key length, label value, duplicates, member count, extension, mode,
  // null-key flag, fill byte, segment count
  std::int16_t f[9];
  if (read_number_token(reader.stream, index) != TokenResult::ok) {
    return set_isam_status(status::index_record_incomplete, ordinal);
  }
  TokenResult named = read_text_token(reader.stream, name, max_file_name_length, name_length);
  if (named == TokenResult::missing) return set_isam_status(status::index_record_incomplete, ordinal);
  if (named == TokenResult::too_long) return set_isam_status(status::name_too_long, index);
  if (!read_numbers(reader, f, 9)) return set_isam_status(status::index_record_incomplete, ordinal);
  const std::int16_t member_count = f[3];
  const std::int16_t segment_count = f[8];
  if (segment_count > max_key_segments || segment_count < 0) {
    return set_isam_status(status::too_many_segments, index);
  }
  if (member_count < 0) return set_isam_status(status::bad_member_number, static_cast<FileNumber>(index + 1));
  const int keys_covered = member_count + 1;
  if (ordinal + keys_covered > key_count || ordinal + keys_covered > max_keys_per_file) {
    return set_isam_status(status::too_many_keys, owner);
  }
  if (std::int16_t rc = claim_number(reader, index)) return rc;
  if (index + member_count >= reader.block_count) {
    return set_isam_status(status::bad_file_number, reader.block_count);
  }
  if (std::int16_t rc = read_label(reader, index_labels[index].text, status::index_label_missing,
                                   status::index_label_no_memory, index)) {
    return rc;
  }
  index_labels[index].value = f[1];
  KeyDescription d;
  d.key = index;
  d.ordinal = ordinal;
  d.owner = owner;
  d.key_length = f[0];
  d.duplicates = f[2];
  d.null_flag = f[6];
  d.fill_byte = f[7];
  d.segment_count = segment_count;
  if (std::int16_t rc = fill_key_tables(reader, d)) return rc;
  if (file_open(index, name, static_cast<std::uint16_t>(f[5])) != 0) {
    return set_isam_status(io_status, index);
  }
  if (std::int16_t rc = check_key_geometry(d)) return rc;
  if (std::int16_t rc = check_key_type(index)) return rc;
  for (int m = 1; m <= member_count; ++m) {
    if (std::int16_t rc = read_member(reader, index, m, ordinal, owner)) return rc;
  }
  ordinal = static_cast<std::int16_t>(ordinal + keys_covered);
  return 0;
}

// Reads one data-file record and its key descriptions, and opens the files.
// last_number carries the data file number as far as it was read, which is
// what an incomplete record is reported for.
std::int16_t read_data_file(Reader& reader, FileNumber& last_number) {
  char name[max_file_name_length + 1];
  int name_length = 0;
  std::int16_t number = 0;
  if (read_number_token(reader.stream, number) != TokenResult::ok) {
    return set_isam_status(status::data_record_incomplete, last_number);
  }
  last_number = number;
  TokenResult named = read_text_token(reader.stream, name, max_file_name_length, name_length);
  if (named == TokenResult::missing) return set_isam_status(status::data_record_incomplete, number);
  if (named == TokenResult::too_long) return set_isam_status(status::name_too_long, number);
  // record length (unused), extension size (unused), file mode, key count
  std::int16_t f[4];
  if (!read_numbers(reader, f, 4)) return set_isam_status(status::data_record_incomplete, number);
  const std::int16_t key_count = f[3];
  if (key_count > max_keys_per_file) return set_isam_status(status::too_many_keys, number);
  if (std::int16_t rc = claim_number(reader, number)) return rc;
  if (std::int16_t rc = read_label(reader, data_file_labels[number].first, status::data_label_missing,
                                   status::data_label_no_memory, number)) {
    return rc;
  }
  if (std::int16_t rc = read_label(reader, data_file_labels[number].second, status::data_label_missing,
                                   status::data_label_no_memory, number)) {
    return rc;
  }
  if (file_open(number, name, static_cast<std::uint16_t>(f[2])) != 0) {
    return set_isam_status(io_status, number);
  }
  // A record length of 0 would divide by zero in the slot arithmetic and never
  // move a physical walk along.
  if (control_blocks[number].header_image.record_length == 0) {
    return set_isam_status(status::bad_geometry, number);
  }
  std::int16_t ordinal = 0;
  while (ordinal < key_count) {
    if (std::int16_t rc = read_key_description(reader, number, key_count, ordinal)) return rc;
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
  Reader reader;
  if (!open_parameter_stream(reader.stream, parameter_file)) {
    note_open_failure(0, parameter_file, status::parameter_file_missing);
    return set_isam_status(status::parameter_file_missing, 0);
  }
  // node buffer count, index file count, node sectors, data file count
  std::int16_t header[4];
  if (!read_numbers(reader, header, 4)) {
    close_parameter_stream(reader.stream);
    return set_isam_status(status::header_record_incomplete, 0);
  }
  const int files = header[3] + header[1];
  if (files > 50) {
    close_parameter_stream(reader.stream);
    return set_isam_status(status::too_many_files, 0);
  }
  if (files >= 48) {
    close_parameter_stream(reader.stream);
    return set_isam_status(status::reserved_numbers_short, 0);
  }
  // A negative count is handed on as such, for the file layer to refuse.
  const std::int16_t blocks = static_cast<std::int16_t>(files + 3 < 0 ? -1 : files + 3);
  if (file_layer_init(header[0], blocks, header[2]) != 0) {
    close_parameter_stream(reader.stream);
    return set_isam_status(io_status, 0);
  }
  // Only now, with no other set open, are the label rows emptied.
  release_label_copies();
  reader.block_count = blocks;
  data_file_count = header[3];
  reset_rows();

  FileNumber last_number = 0;
  for (int i = 0; i < data_file_count && isam_status == 0; ++i) {
    read_data_file(reader, last_number);
  }
  close_parameter_stream(reader.stream);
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
