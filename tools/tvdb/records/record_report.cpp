/*
 * Prints a record's contents and checks its keys against the indexes. The key functions rebuild a
 * key from the record's bytes and its offset, so they need the set open, while print_record_fields
 * works from the bytes alone. value_text turns a built key into text for both of them.
 */
#include "tools/tvdb/records/record_report.h"

#include <cstdio>

#include "isam/isam_examine.h"
#include "tools/tvdb/records/record_fields.h"
#include "tools/tvdb/records/typed_key.h"
#include "tools/tvdb/set/open_set.h"

namespace {

// build_key gets the buffer without its size, so this must cover the longest key it can write.
constexpr std::size_t key_capacity = 68;

// The key's value for a message: with duplicates without the offset that ends it.
std::string value_text(FileNumber key, const std::uint8_t* built) {
  FileHeader header;
  if (!inspect_file_header(key, header) || header.key_length <= 0) return "?";
  std::size_t length = static_cast<std::size_t>(header.key_length);
  // A 14-byte key with duplicates is shown by its first 10 bytes.
  if (header.duplicate_flag == 1 && length >= 4) length -= 4;
  return key_text(built, length);
}

}  // namespace

void print_record_fields(const DataFileSpec& data, RecordOffset offset, const std::vector<std::uint8_t>& record) {
  std::printf("%s (file %d) offset %u:\n", data.file_name.c_str(), data.number, offset);
  const std::vector<FieldSpec> fields = record_fields(data.number, static_cast<std::uint16_t>(record.size()));
  if (fields.empty()) std::printf("  record: %s\n", hex_text(record.data(), record.size()).c_str());
  for (const FieldSpec& field : fields) {
    const std::string value = field_text(field, record.data());
    if (field.kind == FieldKind::amount) std::printf("  %s: %s\n", field.name.c_str(), value.c_str());
    else std::printf("  %s: \"%s\"\n", field.name.c_str(), value.c_str());
  }
}

int print_key_states(const DataFileSpec& data, RecordOffset offset, const std::vector<std::uint8_t>& record) {
  int missing = 0;
  for (const KeySpec* key : data.keys()) {
    std::uint8_t built[key_capacity] = {};
    // A null key has no entry to look for, so it does not count as missing.
    if (build_key(key->number, record.data(), built, offset) == 0) {
      std::printf("  key %d: a null key, not indexed\n", key->number);
      continue;
    }
    const std::string value = value_text(key->number, built);
    // The value text is made before the search, so that inspect_io_status below still reports on
    // the search and not on a header lookup.
    const RecordOffset found = index_find_equal(key->number, built);
    if (found == offset) {
      std::printf("  key %d %s: in the index\n", key->number, value.c_str());
      continue;
    }
    ++missing;
    // A result of 0 means either no entry or a failed search, and only the status tells them
    // apart. Another nonzero offset means the key leads to a different record. All three cases
    // have been counted above.
    if (found == 0 && inspect_io_status() != 0)
      std::printf("  key %d %s: cannot be searched: %s\n", key->number, value.c_str(),
                  describe_status(inspect_io_status(), key->number).c_str());
    else if (found == 0)
      std::printf("  key %d %s: not in the index\n", key->number, value.c_str());
    else
      std::printf("  key %d %s: not in the index; the index holds it for offset %u\n", key->number, value.c_str(),
                  found);
  }
  return missing;
}

std::string primary_key_text(const DataFileSpec& data, RecordOffset offset, const std::vector<std::uint8_t>& record) {
  const KeySpec* key = primary_key(data);
  if (key == nullptr) return "(no key)";
  std::uint8_t built[key_capacity] = {};
  build_key(key->number, record.data(), built, offset);
  return value_text(key->number, built);
}
