// What tvdb load knows of the data file it adds to, and the tests a record
// must pass before it is added: an application record's number must be one
// the repair program leaves alone, and no key of an index without duplicates
// may be one the file (or an earlier record of the same input) has already.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/common/record_kind.h"
#include "tools/database_model/database_layout.h"
#include "tools/tvdb/set/busy_retry.h"

struct LoadKey {
  FileNumber number = 0;
  bool unique = false;
  std::uint16_t length = 0;  // the key's bytes without the offset of a duplicates key
  std::string label;
};

struct LoadTarget {
  FileNumber data_file = 0;
  std::uint16_t record_length = 0;
  std::vector<LoadKey> keys;  // in the order the layer adds them; the first is the primary key
  // The record type whose key test applies, or null (another file, or --any-key).
  const RecordKind* application = nullptr;
  // Bytes the layer fills with the serial number as it adds a record: a
  // record in the file and its source differ there and still are one record.
  std::vector<std::uint16_t> serial_bytes;
};

// The data file's keys from the layout, and whether its records are an
// application type's: file 1, 5, 8 or 12 of the length of that record.
// Empty, or why the file cannot be loaded.
std::string describe_load_target(const DatabaseLayout& layout, FileNumber data_file, std::uint16_t record_length,
                                 bool any_key, LoadTarget& target);

// Empty when the record's key field is a number the way the repair program
// wants it (digits, right-aligned behind blanks); otherwise why not.
std::string key_field_fault(const LoadTarget& target, const std::uint8_t* record);

// The key built from the record (its length bytes, no offset); empty for a
// null key, which the layer does not store.
std::vector<std::uint8_t> built_key(const LoadKey& key, const std::uint8_t* record);

// The offset of the record that holds this key in the index, or 0 when none
// does. status: 0, or the search's failure (busy statuses already retried
// within `wait`).
RecordOffset key_holder(const LoadKey& key, const std::vector<std::uint8_t>& built, BusyWait& wait,
                        std::int16_t& status);

// Whether the record stored at offset is the same record as `record`.
bool same_record(const LoadTarget& target, RecordOffset offset, const std::uint8_t* record);
