// The database the lost-drive tests start from: three Inventory records, the
// first and the last with an amount that is not a number, so that TVAUDIT
// and TVMEND each have records to change.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/programs/tavrel_test_db.h"
#include "tools/common/record_inventory.h"

// Where the faults a run of a program meets begin, as the calls of its
// TV_TEST_FAULTS entries ("lock:2:1": from the second lock, for one call;
// a count of 0 for every call from there on), and whether they last.
struct FaultPoint {
  const char* calls;
  bool lasting;
};

inline Bytes with_bad_amount(const std::string& key) {
  Bytes r = clean_record(RecordType::Inventory, key);
  write_amount(r, inventory_amounts[16], std::numeric_limits<double>::quiet_NaN());
  return r;
}

// Creates the database in dir; the status of the adds (0 when they all went in).
inline std::int16_t create_two_bad_amounts_database(const std::string& dir) {
  create_test_database(dir);
  return add_test_records(dir, RecordType::Inventory,
                          {with_bad_amount("   101"), clean_record(RecordType::Inventory, "  1A23"),
                           with_bad_amount("   102")});
}
