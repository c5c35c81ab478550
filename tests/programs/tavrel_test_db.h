// A small Tavrel database for the program tests: the parameter file ZK$.P,
// a system file (number 0, whose handle carries every region lock) and the
// four master files at their own numbers, each with a unique key index on
// the record key; Inventory and Customer also have a second index member
// with duplicates (the 10-character code, the name), so that an update that
// went wrong shows in more than one index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tests/support/other_program.h"
#include "tests/support/test_support.h"
#include "tools/common/record_kind.h"

struct TestFile {
  RecordType type;
  FileNumber data_file;
  const char* data_name;
  const char* index_name;
  std::uint16_t record_length;
  FileNumber key;         // host index of the record key
  FileNumber second_key;  // -1 when there is none
};

const TestFile& test_file(RecordType type);
inline constexpr const char* system_file_name = "ZKSYS.DAT";
inline constexpr std::uint16_t system_record_length = 64;

// Writes ZK$.P and empty data and index files into `dir`.
void create_test_database(const std::string& dir);

// A record of the type that every field rule already accepts (so that only
// what a test changes is faulty), with `key` (exactly the key width) at
// position 0. The size is the type's buffer size.
Bytes clean_record(RecordType type, const std::string& key);

// Opens the database in `dir`, adds the records to the type's data file in
// order, closes. Returns the first failing status, 0 when all went in.
std::int16_t add_test_records(const std::string& dir, RecordType type,
                         const std::vector<Bytes>& records);

// The active records of the type's data file in physical order, each cut to
// the record length; and the status that ended the walk (101 normally).
struct RecordWalk {
  std::vector<Bytes> records;
  std::int16_t end_status = 0;
};
RecordWalk read_physical(const std::string& dir, RecordType type);
// The same records through the key `key`, in key order.
RecordWalk read_by_key(const std::string& dir, FileNumber key);

// Finds the record whose key field holds `key`: 0 and the record, or the status.
std::int16_t find_by_key(const std::string& dir, RecordType type, const std::string& key,
                         Bytes* record = nullptr);

// Finds the record by its key and deletes it (its slot is released).
std::int16_t delete_by_key(const std::string& dir, RecordType type, const std::string& key);

// Every file of the database, name and bytes, to compare before and after a run.
std::vector<std::pair<std::string, Bytes>> snapshot_files(const std::string& dir);

// Offset of the n-th slot (from 0) of the type's data file.
std::uint32_t slot_offset(RecordType type, int n);

// Another program (another register) holding the region locks of records of
// the type's data file, from construction until destruction.
class ForeignLocks {
 public:
  ForeignLocks(const std::string& dir, RecordType type, const std::vector<std::uint32_t>& offsets);
  bool holding() const { return holding_; }

 private:
  OtherProgram other_;
  bool holding_ = false;
};

// Stores `value` as the amount at `position` of the record.
void write_amount(Bytes& record, std::uint16_t position, double value);
double read_amount(const Bytes& record, std::uint16_t position);
