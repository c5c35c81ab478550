/*
 * Opens the set around one data file, finds a record in it and closes it again. Either open
 * function fills session.view and sets set_open; find_session_record then leaves the record's
 * offset and bytes in the session, and close_record_session ends the work. The beside_others flag
 * decides how a found record is read: through the open set with a steady read, or through the
 * mapped view. library_work_in_progress is raised before the layout is opened and stays raised
 * until the set is closed or the opening fails.
 */
#include "tools/tvdb/records/record_session.h"

#include <algorithm>
#include <cstring>

#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/records/typed_key.h"
#include "tools/tvdb/set/one_file_layout.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/tvdb/set/reading_beside.h"

std::string open_record_session(FileNumber number, bool read_only, RecordSession& session) {
  if (std::string error = open_data_file_view(number, session.view); !error.empty()) return error;
  std::string error;
  library_work_in_progress = true;
  if (open_layout(one_file_layout(session.view.layout, *session.view.data, read_only), error) != 0) {
    library_work_in_progress = false;
    return error;
  }
  // Set only once the layout is open, so closing a session whose opening failed here does nothing.
  session.set_open = true;
  return {};
}

std::string open_record_session_beside_others(FileNumber number, RecordSession& session) {
  DataFileView& view = session.view;
  if (std::string error = read_parameter_file(default_parameter_file, view.layout); !error.empty())
    return std::string(default_parameter_file) + ": " + error;
  view.data = view.layout.data_file(number);
  if (view.data == nullptr) return std::to_string(number) + " is not a data file of the set";
  std::string error;
  library_work_in_progress = true;
  if (open_layout(one_file_layout_beside_others(view.layout, *view.data), error) != 0) {
    library_work_in_progress = false;
    return error;
  }
  // Set before the header is inspected: if that fails, the set is already open and
  // close_record_session must still close it.
  session.set_open = true;
  session.beside_others = true;
  FileHeader header;
  if (!inspect_file_header(number, header)) return "the data file " + std::to_string(number) + " is not open";
  // No file is mapped here, so the record length is filled in by hand; find_session_record sizes
  // its key image by it.
  view.map.record_length = header.record_length;
  return {};
}

namespace {

// The record at offset, read whole and steady through the set.
std::string read_record_beside_others(RecordSession& session, RecordOffset offset) {
  const DataFileSpec& data = *session.view.data;
  FileHeader header;
  // The header is read again for each record, and its geometry is checked before the record length
  // serves as divisor and buffer size.
  if (inspect_header_locked(data.number, header) != 0 || inspect_data_geometry(header) != 0)
    return "the header of " + data.file_name + " cannot be read";
  const std::uint32_t first = inspect_first_slot(header.record_length);
  // Testing against first comes before the unsigned subtraction, which would otherwise wrap.
  // last_used_byte is inclusive: with first 200, length 100 and last used byte 499, offset 400
  // passes, 450 is no slot start and 500 ends too late. The 64-bit sum cannot overflow near the
  // top of the offset range.
  if (offset < first || (offset - first) % header.record_length != 0 ||
      static_cast<std::int64_t>(offset) + header.record_length - 1 > header.last_used_byte)
    return "offset " + std::to_string(offset) + " is not the start of a record slot of " + data.file_name;
  session.record.assign(header.record_length, 0);
  const SteadyRecord steady = read_steady_record(data.number, offset, session.record);
  if (steady.outcome == RecordRead::busy)
    return "the record at offset " + std::to_string(offset) + " is held by another register; try again";
  if (steady.outcome == RecordRead::unsteady)
    return "the record at offset " + std::to_string(offset) + " kept changing while it was read; try again";
  if (steady.outcome == RecordRead::failed)
    return "the record at offset " + std::to_string(offset) + " cannot be read: " +
           describe_status(steady.status, data.number);
  // A first byte of 0xFF marks a released slot. It is tested on the copy from the steady read, not
  // on bytes that may still be changing.
  if (session.record[0] == 0xFF)
    return "the slot at offset " + std::to_string(offset) + " of " + data.file_name + " is released";
  return {};
}

std::string read_found_record(RecordSession& session, RecordOffset offset) {
  if (session.beside_others) return read_record_beside_others(session, offset);
  return read_active_record(session.view, offset, session.record);
}

}  // namespace

std::string find_session_record(RecordSession& session, const std::string& where) {
  const DataFileSpec& data = *session.view.data;
  if (where.rfind("@", 0) == 0) {
    if (!parse_record_offset(where, session.offset)) return "'" + where + "' is not a record offset";
    return read_found_record(session, session.offset);
  }
  // build_key takes a whole record, so the typed key is placed in an otherwise blank one.
  std::vector<std::uint8_t> image(session.view.map.record_length, ' ');
  if (std::string error = place_typed_key(data, where, image); !error.empty()) return error;
  const KeySpec* key = primary_key(data);
  FileHeader header;
  if (!inspect_file_header(key->number, header) || header.key_length <= 0 || header.key_length > 64)
    return "the primary key " + std::to_string(key->number) + " is not open";
  std::uint8_t built[68] = {};
  std::uint8_t found_key[68] = {};
  // Offset 0 gives a key with duplicates the lowest ending, so the search for "at least" lands on
  // the first entry of that value.
  build_key(key->number, image.data(), built, 0);
  // Only the value is compared, since a found entry ends in its own offset: a 14-byte key with
  // duplicates is compared over 10 bytes. Testing for 4 keeps the unsigned length from wrapping.
  std::size_t compared = static_cast<std::size_t>(header.key_length);
  if (header.duplicate_flag == 1 && compared >= 4) compared -= 4;
  // With duplicates the key ends in an offset; the first entry of the value is the one shown.
  const RecordOffset offset = index_find_at_least(key->number, built, found_key);
  if (offset == 0 && inspect_io_status() != 0)
    return "searching key " + std::to_string(key->number) + " failed: " +
           describe_status(inspect_io_status(), key->number);
  // The search may stop at the next higher key, so an offset alone does not prove a match.
  if (offset == 0 || std::memcmp(found_key, built, compared) != 0)
    return "no record of " + data.file_name + " has the key " + key_text(built, compared) + " in its index";
  session.offset = offset;
  return read_found_record(session, offset);
}

std::string close_record_session(RecordSession& session) {
  if (!session.set_open) return {};
  // Cleared before closing, so a second call does not close again even if this one fails.
  session.set_open = false;
  const std::int16_t closed = isam_close();
  library_work_in_progress = false;
  if (closed != 0) return "closing the set: " + describe_status(isam_status, isam_status_file);
  return {};
}
