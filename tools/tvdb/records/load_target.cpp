/*
 * Describes the data file a load adds to and supplies the tests a record can be put through.
 * describe_load_target turns the layout's keys into LoadKey entries, and the other functions work
 * from its result. built_key makes the bytes that key_holder looks up, and same_record tells
 * whether the record at the offset found is the candidate itself.
 */
#include "tools/tvdb/records/load_target.h"

#include <algorithm>
#include <cstring>

#include "isam/isam_examine.h"
#include "tools/common/field_code.h"
#include "tools/tvdb/set/open_set.h"

namespace {

// build_key writes into a buffer of this size.
constexpr int key_buffer_size = 64;

// The numbers the maintenance utilities give the four application files.
struct ApplicationFile {
  FileNumber number;
  RecordType type;
};
constexpr ApplicationFile application_files[] = {
    {1, RecordType::Inventory}, {5, RecordType::Customer}, {8, RecordType::Operator}, {12, RecordType::Vendor}};

const DataFileSpec* find_data_file(const DatabaseLayout& layout, FileNumber number) {
  for (const DataFileSpec& data : layout.data_files)
    if (data.number == number) return &data;
  return nullptr;
}

}  // namespace

std::string describe_load_target(const DatabaseLayout& layout, FileNumber data_file, std::uint16_t record_length,
                                 bool any_key, LoadTarget& target) {
  const DataFileSpec* data = find_data_file(layout, data_file);
  if (data == nullptr) return "the parameter file names no data file " + std::to_string(data_file);
  // Cleared first, so a target used before keeps no keys or serial bytes of another file.
  target = LoadTarget{};
  target.data_file = data_file;
  target.record_length = record_length;
  for (const KeySpec* described : data->keys()) {
    LoadKey key;
    key.number = described->number;
    key.unique = !described->allows_duplicates();
    int length = 0;
    for (const SegmentSpec& segment : described->segments) {
      length += segment.length;
      // The low four bits of the mode give the segment's type; the higher bits are masked off
      // before the comparison.
      if ((segment.mode & 0x0F) == segment_serial) {
        // Four bytes are noted whatever the segment's length: one at position 10 gives 10 to 13.
        // Positions outside the record are left out, so same_record can index with each of them.
        for (int i = 0; i < 4; ++i) {
          const int at = segment.position + i;
          if (at >= 0 && at < record_length) target.serial_bytes.push_back(static_cast<std::uint16_t>(at));
        }
      }
    }
    // built_key copies this many bytes out of a buffer of key_buffer_size, so a longer key must be
    // refused here.
    if (length <= 0 || length > key_buffer_size) return "key " + std::to_string(described->number) + " has no usable length";
    key.length = static_cast<std::uint16_t>(length);
    key.label = described->label;
    target.keys.push_back(key);
  }
  if (!any_key) {
    for (const ApplicationFile& file : application_files) {
      const RecordKind& kind = record_kind(file.type);
      // Number and length must both agree. Otherwise application stays null, and key_field_fault
      // then accepts every record.
      if (file.number == data_file && kind.buffer_size == record_length) target.application = &kind;
    }
  }
  return {};
}

std::string key_field_fault(const LoadTarget& target, const std::uint8_t* record) {
  if (target.application == nullptr) return {};
  const TextField field = target.application->key;
  // The test may rewrite the field (it blanks what lies left of the number),
  // so it looks at a copy; a number it would rewrite is not one either.
  std::uint8_t copy[16] = {};
  static_assert(sizeof copy > 6, "room for the widest key field and its NUL");
  // A field that would not fit the copy with its NUL, or that reaches past the record, is not
  // tested and counts as no fault.
  if (field.width >= sizeof copy || field.offset + field.width > target.record_length) return {};
  std::memcpy(copy, record + field.offset, field.width);
  copy[field.width] = 0;
  const bool faulty = check_code_field(true, copy, field.width, false) != 0;
  if (!faulty && std::memcmp(copy, record + field.offset, field.width) == 0) return {};
  return "key field " + key_text(record + field.offset, field.width) +
         " is not a number (digits behind blanks, as tvmend wants it)";
}

std::vector<std::uint8_t> built_key(const LoadKey& key, const std::uint8_t* record) {
  std::uint8_t buffer[key_buffer_size] = {};
  if (build_key(key.number, record, buffer, 0) == 0) return {};
  return std::vector<std::uint8_t>(buffer, buffer + key.length);
}

RecordOffset key_holder(const LoadKey& key, const std::vector<std::uint8_t>& built, BusyWait& wait,
                        std::int16_t& status) {
  wait.reset();
  for (;;) {
    const RecordOffset offset = index_find_equal(key.number, built.data());
    // Offset 0 can mean that no record has the key or that the search failed; only the status
    // tells them apart.
    status = offset == 0 ? inspect_io_status() : 0;
    if (offset != 0 || !wait.again_if_held_elsewhere(status)) return status == 0 ? offset : 0;
  }
}

bool same_record(const LoadTarget& target, RecordOffset offset, const std::uint8_t* record) {
  std::vector<std::uint8_t> stored(target.record_length);
  if (!inspect_read_record(target.data_file, offset, stored.data())) return false;
  // The serial bytes are taken from the candidate, so they compare equal and only the other bytes
  // decide.
  for (std::uint16_t at : target.serial_bytes) stored[at] = record[at];
  return std::equal(stored.begin(), stored.end(), record);
}
