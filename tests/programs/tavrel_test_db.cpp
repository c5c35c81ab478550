/*
 * Builds small ISAM databases on disk and looks into them, so that tests can run the real programs
 * against known contents. One table ties each record type to its file numbers, names and record
 * length, and the creating, reading, locking and offset code takes them from there.
 * create_test_database must come first, because opening a set reads the parameter file it writes.
 * Adding, walking, finding and deleting each open the set anew and close it before returning, so
 * no handle of this process stays in the way of the tested program. Problems during creation
 * throw, while ISAM statuses go back to the caller.
 */
#include "tests/programs/tavrel_test_db.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "file/create_files.h"
#include "file/region_locks.h"
#include "isam/isam.h"
#include "platform/os_files.h"
#include "tools/common/field_amount.h"
#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"

namespace {

// Numbers, names and record lengths repeat those in parameter_text below and must be changed
// together with it: Customer is data file 5 with 1798 bytes and keys 6 and 7 in both places.
constexpr TestFile files[] = {
    {RecordType::Inventory, 1, "INVENT.DAT", "INVENT.IDX", 512, 2, 3},
    {RecordType::Customer, 5, "CUSTOMER.DAT", "CUSTOMER.IDX", 1798, 6, 7},
    {RecordType::Vendor, 12, "VENDOR.DAT", "VENDOR.IDX", 400, 13, -1},
    {RecordType::Operator, 8, "OPERATOR.DAT", "OPERATOR.IDX", 1962, 9, -1},
};

// Every file shared (mode 1), as on a networked installation.
constexpr const char* parameter_text =
    "8 6 4 5\n"
    "0 ZKSYS.DAT 64 0 1 0 SYS SYSTEM\n"
    "1 INVENT.DAT 512 0 1 2 INV INVENTORY\n"
    "2 INVENT.IDX 6 0 0 1 0 1 0 0 1 ITEMNO\n"
    "0 6 0\n"
    "3 14 0 1 0 0 1 SHORTCODE\n"
    "95 10 0\n"
    "5 CUSTOMER.DAT 1798 0 1 2 CUS CUSTOMER\n"
    "6 CUSTOMER.IDX 6 0 0 1 0 1 0 0 1 CUSTNO\n"
    "0 6 0\n"
    "7 24 0 1 0 0 1 CUSTNAME\n"
    "7 20 0\n"
    "8 OPERATOR.DAT 1962 0 1 1 OPR OPERATOR\n"
    "9 OPERATOR.IDX 2 0 0 0 0 1 0 0 1 OPRNO\n"
    "0 2 0\n"
    "12 VENDOR.DAT 400 0 1 1 VEN VENDOR\n"
    "13 VENDOR.IDX 4 0 0 0 0 1 0 0 1 VENNO\n"
    "0 4 0\n";

// Node size given to each index file that create_test_database makes.
constexpr std::uint16_t node_length = 512;

// The create functions report a problem as text, with an empty string for success; throwing stops
// a test's set-up at the first file that fails.
void check(const std::string& problem) {
  if (!problem.empty()) throw std::runtime_error(problem);
}

// Fills the whole width: longer text is cut, shorter text is padded with blanks on the right, and
// a NUL goes to the terminator position. Old content of the field therefore never shows through.
void put_field_text(Bytes& record, TextField field, const std::string& text) {
  for (std::uint16_t i = 0; i < field.width; ++i)
    record[field.offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
  record[field.terminator()] = 0;
}

// Copies exactly n bytes without padding, so a caller who wants the closing NUL must count it.
void put_chars(Bytes& record, std::uint16_t position, const char* text, std::size_t n) {
  std::memcpy(record.data() + position, text, n);
}

// Opens the database of `dir` for the lifetime of the object.
class OpenSet {
 public:
  // The members are initialised in declaration order, so the directory is changed before isam_open
  // looks for the relative name ZK$.P. Keep chdir_ declared ahead of status_.
  explicit OpenSet(const std::string& dir) : chdir_(dir), status_(isam_open("ZK$.P")) {}
  ~OpenSet() {
    // Runs before chdir_ is destroyed, so the set is closed while its directory is still current.
    // A set that failed to open is not closed.
    if (status_ == 0) static_cast<void>(isam_close());  // at the end of a test's look at the set
  }
  std::int16_t status() const { return status_; }

 private:
  ScopedChdir chdir_;
  std::int16_t status_;
};

RecordWalk walk(const std::string& dir, FileNumber file, std::uint16_t record_length) {
  RecordWalk result;
  OpenSet set(dir);
  if (set.status() != 0) {
    result.end_status = set.status();
    return result;
  }
  // Must hold the longest record in the table, Operator with 1962 bytes.
  std::vector<std::uint8_t> buffer(2048);
  std::int16_t status = isam_first_record(file, buffer.data());
  // Bounded, so that a broken chain shows as a failure rather than a hang.
  for (int n = 0; status == 0 && n < 100000; ++n) {
    result.records.emplace_back(buffer.begin(), buffer.begin() + record_length);
    status = isam_next_record(file, buffer.data());
  }
  // Tells how the walk ended: 0 means that the bound of 100000 stopped it while records were still
  // coming.
  result.end_status = status;
  return result;
}

}  // namespace

const TestFile& test_file(RecordType type) {
  for (const TestFile& f : files)
    if (f.type == type) return f;
  throw std::logic_error("no such record type");
}

void create_test_database(const std::string& dir) {
  write_file_text(dir + "/ZK$.P", parameter_text);
  check(create_data_file(dir + "/" + system_file_name, {system_record_length, 0, 1}));
  for (const TestFile& f : files) {
    check(create_data_file(dir + "/" + f.data_name, {f.record_length, 0, 1}));
    // The members follow the order of the index numbers in parameter_text: the record key first,
    // then the second key where there is one. The lengths 14 and 24 are those given there for
    // indexes 3 and 7.
    IndexFileGeometry index{node_length, 0, 1, {}};
    const std::int16_t key_width = static_cast<std::int16_t>(record_kind(f.type).key.width);
    index.members.push_back({key_width, 0, 0});
    if (f.type == RecordType::Inventory) index.members.push_back({14, 0, 1});
    if (f.type == RecordType::Customer) index.members.push_back({24, 0, 1});
    check(create_index_file(dir + "/" + f.index_name, index));
  }
}

Bytes clean_record(RecordType type, const std::string& key) {
  const RecordKind& kind = record_kind(type);
  Bytes record(kind.buffer_size, 0);
  put_field_text(record, kind.key, key);
  switch (type) {
    case RecordType::Inventory:
      put_field_text(record, InventoryRecord::long_code, "12345678901234567890");
      // The code takes what follows the fourth key character: "   123" gives CODE23. Keys "   100"
      // and "   200" both give CODE00, which the second index accepts as a duplicate. A key
      // shorter than four characters makes substr throw.
      put_field_text(record, InventoryRecord::short_code, "CODE" + key.substr(4));
      for (std::uint16_t flag : InventoryRecord::flags) record[flag] = 'Y';
      // Nine bytes are the eight characters of the date and its NUL.
      put_chars(record, InventoryRecord::first_date, "12/31/93", 9);
      put_chars(record, InventoryRecord::second_date, "01/15/94", 9);
      write_amount(record, inventory_amounts[0], 12.5);
      write_amount(record, inventory_amounts[34], -3.25);
      break;
    case RecordType::Customer:
      put_field_text(record, CustomerRecord::name, "CUSTOMER " + key);
      for (std::uint16_t flag : CustomerRecord::flags) record[flag] = 'N';
      write_amount(record, CustomerRecord::amount_1, 100.0);
      write_amount(record, customer_amounts.back(), 7.75);
      break;
    case RecordType::Vendor:
      put_field_text(record, VendorRecord::name, "VENDOR " + key);
      record[VendorRecord::flag] = 'Y';
      write_amount(record, VendorRecord::amount_2, 1e6);
      break;
    case RecordType::Operator:
      put_field_text(record, OperatorRecord::name, "OPERATOR " + key);
      write_amount(record, OperatorRecord::amount_1, 0.5);
      break;
  }
  return record;
}

std::int16_t add_test_records(const std::string& dir, RecordType type,
                         const std::vector<Bytes>& records) {
  OpenSet set(dir);
  if (set.status() != 0) return set.status();
  for (const Bytes& r : records) {
    Bytes copy = r;
    // isam_add_record gets a pointer but no length, so a shorter record, such as one cut by a
    // walk, is first filled up with zeros to the buffer size.
    copy.resize(std::max<std::size_t>(copy.size(), record_kind(type).buffer_size), 0);
    std::int16_t status = isam_add_record(test_file(type).data_file, copy.data());
    // Records added before the failing one stay in the file.
    if (status != 0) return status;
  }
  return 0;
}

RecordWalk read_physical(const std::string& dir, RecordType type) {
  return walk(dir, test_file(type).data_file, test_file(type).record_length);
}

// The key number also selects the record length: key 7 belongs to Customer, so its records are cut
// to 1798 bytes.
RecordWalk read_by_key(const std::string& dir, FileNumber key) {
  for (const TestFile& f : files)
    if (f.key == key || f.second_key == key) return walk(dir, key, f.record_length);
  throw std::logic_error("no such key");
}

std::int16_t find_by_key(const std::string& dir, RecordType type, const std::string& key,
                         Bytes* record) {
  OpenSet set(dir);
  if (set.status() != 0) return set.status();
  std::vector<std::uint8_t> buffer(2048);
  // No key length is passed, so the key must have its full width, leading blanks included, as in "
  // 302".
  std::int16_t status = isam_find_record(test_file(type).key, key.data(), buffer.data());
  if (status == 0 && record)
    record->assign(buffer.begin(), buffer.begin() + test_file(type).record_length);
  return status;
}

std::int16_t delete_by_key(const std::string& dir, RecordType type, const std::string& key) {
  OpenSet set(dir);
  if (set.status() != 0) return set.status();
  std::vector<std::uint8_t> buffer(2048);
  std::int16_t status = isam_find_record(test_file(type).key, key.data(), buffer.data());
  if (status != 0) return status;
  // Only the file number is passed: the record deleted is the one just found, so both calls must
  // happen within the same open set.
  return isam_delete_record(test_file(type).data_file);
}

std::vector<std::pair<std::string, Bytes>> snapshot_files(const std::string& dir) {
  std::vector<std::pair<std::string, Bytes>> result;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets two snapshots be compared with ==.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) result.emplace_back(name, read_file_bytes(dir + "/" + name));
  return result;
}

std::uint32_t slot_offset(RecordType type, int n) {
  const std::uint32_t length = test_file(type).record_length;
  // Slots start at the first multiple of the record length that is at least 128. For Inventory,
  // (512 + 127) / 512 * 512 is 512, so slot 1 lies at 1024.
  const std::uint32_t first = (length + 127) / length * length;
  return first + static_cast<std::uint32_t>(n) * length;
}

ForeignLocks::ForeignLocks(const std::string& dir, RecordType type,
                           const std::vector<std::uint32_t>& offsets) {
  // Each early return leaves holding_ false, so a test must check holding() before relying on the
  // locks. It becomes true only after every offset has been locked.
  if (!other_.running()) return;
  // Every region lock lies on the handle of file 0.
  int handle = other_.open(dir + "/" + system_file_name, ShareMode::shared);
  if (handle < 0) return;
  const TestFile& f = test_file(type);
  for (std::uint32_t offset : offsets)
    if (other_.lock(handle, lock_position(f.data_file, offset, f.record_length)) != 0) return;
  holding_ = true;
}

// The value is stored unchecked, which lets tests plant invalid amounts such as 0.001 or NaN. The
// position must leave room for the amount's 8 bytes.
void write_amount(Bytes& record, std::uint16_t position, double value) {
  encode_amount(record.data() + position, value);
}

double read_amount(const Bytes& record, std::uint16_t position) {
  return decode_amount(record.data() + position);
}
