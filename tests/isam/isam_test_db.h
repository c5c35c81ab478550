// A small shop database for the ISAM tests: an item file with four keys (a
// unique code, a name member with duplicates, a tag index whose blank tags are
// null keys, and a serial-number index) and a customer file keyed by a signed
// number. Files are created empty in a temporary directory, which is made the
// working directory so that the parameter file names them without paths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file/types.h"
#include "tests/support/test_support.h"

namespace shop {

constexpr FileNumber items = 0;
constexpr FileNumber customers = 1;
constexpr FileNumber item_code = 2;    // bytes 0..5, unique
constexpr FileNumber item_name = 3;    // member of 2: bytes 6..15 upper-cased, duplicates
constexpr FileNumber item_tag = 4;     // bytes 18..21, blanks are a null key
constexpr FileNumber item_serial = 5;  // bytes 24..27, the serial number
constexpr FileNumber customer_number = 6;  // bytes 0..3, signed

constexpr int item_length = 32;
constexpr int customer_length = 20;

struct Item {
  std::string code;  // up to 6
  std::string name;  // up to 10
  std::string tag;   // up to 4, "" = blank
  std::uint32_t serial = 0;
};

Bytes item_record(const Item& item);
Item item_of(const std::uint8_t* record);
Bytes customer_record(std::int32_t number, const std::string& name);

// The parameter file text; mode is the file mode of every file.
std::string parameter_text(int mode = 1);

// Creates the empty files in dir (node length 128 keeps trees deep with few
// keys) and writes the parameter file "ZK$.P".
void create_files(const std::string& dir, int mode = 1, std::uint16_t node_length = 128);

}  // namespace shop

// A key as stored: its bytes and the record offset it points at.
struct StoredKey {
  Bytes key;
  RecordOffset offset = 0;
  bool operator<(const StoredKey& other) const {
    return key != other.key ? key < other.key : offset < other.offset;
  }
  bool operator==(const StoredKey& other) const { return key == other.key && offset == other.offset; }
};

// The item code key of a code: its bytes, blank-padded to the key's 6.
Bytes code_key(const std::string& code);
// Code i as the item code "000042" (six digits).
std::string code_of(std::uint32_t i);
// Whether a status says that another register held a lock (of a node or a
// record) too long to wait for.
bool busy(std::int16_t rc);
// The entry count of a file's header, read afresh from the file.
std::uint32_t entry_count(FileNumber file);

// Every entry of an index member, in key order, walked through the engine.
// ok is false when the walk failed.
std::vector<StoredKey> index_entries(FileNumber key, bool& ok);
// The keys that the active records of the key's data file should have in it,
// sorted (null keys left out). Records are read from the data file directly.
std::vector<StoredKey> expected_entries(FileNumber key, bool& ok);
// Offsets of the active records of a data file, in physical order.
std::vector<RecordOffset> active_offsets(FileNumber data_file, bool& ok);
// Empty when every index of the data file holds exactly the keys of its
// active records; otherwise what differs.
std::string data_and_indexes_disagree(FileNumber data_file);
