// The lock table over counted region locks: a record this program comes to
// lock a second time while its lock table holds it already (a slot that
// another register released and our add got back from the chain, a record
// taken over between lock modes) is still locked only once, so releasing the
// locks frees it for every other register. Another register is a forked
// child with handles of its own, updating without record locks.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "file/file_table.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "platform/os_files.h"
#include "tests/isam/isam_test_db.h"
#include "tests/platform/child_process.h"
#include "tests/support/test_support.h"

namespace {

using shop::Item;

std::int16_t find(const std::string& code, Bytes& into) {
  return isam_find_record(shop::item_code, code_key(code).data(), into.data());
}

// Another register that deletes or adds in lock mode 0, as the programs that
// take no record locks do. The child lets go of the set it inherited (closing
// its copies of the handles leaves this program's locks alone) and opens its
// own. 0 when its update succeeded.
int another_register(const std::function<std::int16_t()>& update) {
  return run_in_child([&] {
    static_cast<void>(isam_close());  // the parent's set, closed to open our own
    if (isam_open("ZK$.P") != 0) return 10;
    static_cast<void>(isam_lock(0));  // mode 0 always gives 0
    const std::int16_t rc = update();
    const std::int16_t closed = isam_close();
    return rc == 0 && closed == 0 ? 0 : 11;
  });
}

int another_register_deletes(const std::string& code) {
  return another_register([&] {
    Bytes found(shop::item_length);
    if (std::int16_t rc = find(code, found)) return rc;
    return isam_delete_record(shop::items);
  });
}

int another_register_adds(const Item& item) {
  return another_register([&] {
    Bytes record = shop::item_record(item);
    return isam_add_record(shop::items, record.data());
  });
}

// Whether a register with a handle of its own could lock the record now.
bool other_register_can_lock(RecordOffset offset) {
  const std::uint32_t position = lock_position(shop::items, offset, shop::item_length);
  const int handle = os_file_open("ITEMS.DAT", ShareMode::shared);
  EXPECT_GE(handle, 0);
  const bool locked = os_lock_byte(handle, position) == 0;
  if (locked) { EXPECT_EQ(os_unlock_byte(handle, position), 0); }
  EXPECT_EQ(os_file_close(handle), 0);
  return locked;
}

class LockTableHolds;

struct HoldCase {
  const char* name;
  // Brings this program to lock R a second time; R's offset.
  std::function<RecordOffset(LockTableHolds&)> run;
  // Whether R is still ours when the case is over (a failed add gives the
  // slot back, and its lock with it).
  bool held_until_release;
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class LockTableHolds : public ::testing::TestWithParam<HoldCase> {
 public:
  void SetUp() override {
    shop::create_files(dir.path());
    ASSERT_EQ(isam_open("ZK$.P"), 0);
    EXPECT_EQ(isam_lock(0), 0);
    for (const Item& item : std::vector<Item>{{"A01", "apple", "", 0},
                                              {"B02", "banana", "YEL", 0},
                                              {"C03", "cherry", "RED", 0}}) {
      Bytes record = shop::item_record(item);
      ASSERT_EQ(isam_add_record(shop::items, record.data()), 0);
    }
  }
  void TearDown() override {
    static_cast<void>(isam_lock(0));  // cleanup: mode 0 always gives 0
    static_cast<void>(isam_close());  // cleanup
  }

  // Reads A01 in lock mode 2: the record R that each case comes to hold twice.
  RecordOffset hold_a01() {
    EXPECT_EQ(isam_lock(2), 0);
    EXPECT_EQ(find("A01", buffer), 0);
    return current_record_offset[shop::items];
  }
  // Adds the item; the offset it went to (0 when the add failed).
  RecordOffset add(const Item& item, std::int16_t expected = 0) {
    added = shop::item_record(item);
    EXPECT_EQ(isam_add_record(shop::items, added.data()), expected) << item.code;
    return expected == 0 ? current_record_offset[shop::items] : 0;
  }

  TempDir dir;
  ScopedChdir in_dir{dir.path()};
  Bytes buffer = Bytes(shop::item_length);
  Bytes added = Bytes(shop::item_length);
};

const HoldCase cases[] = {
    {"ReleasedByAnotherRegister",  // a slot another register released comes back to our add
     [](LockTableHolds& t) {
       const RecordOffset r = t.hold_a01();
       EXPECT_EQ(another_register_deletes("A01"), 0);
       EXPECT_EQ(t.add({"N01", "nut", "", 0}), r);
       return r;
     },
     true},
    {"ReleasedByAnotherRegisterWhileSuspended",  // the same with our locks suspended
     [](LockTableHolds& t) {
       const RecordOffset r = t.hold_a01();
       EXPECT_EQ(isam_lock(3), 0);
       EXPECT_EQ(another_register_deletes("A01"), 0);
       EXPECT_EQ(t.add({"N01", "nut", "", 0}), r);
       return r;
     },
     true},
    {"ReleasedByAnotherRegisterInReadLockMode",  // the same in read-lock mode
     [](LockTableHolds& t) {
       const RecordOffset r = t.hold_a01();
       EXPECT_EQ(isam_lock(6), 0);
       EXPECT_EQ(another_register_deletes("A01"), 0);
       EXPECT_EQ(t.add({"N01", "nut", "", 0}), r);
       return r;
     },
     true},
    {"FailedAddInTheSlotGivenBack",  // an add that fails on a duplicate key in the slot given back
     [](LockTableHolds& t) {
       const RecordOffset r = t.hold_a01();
       EXPECT_EQ(another_register_deletes("A01"), 0);
       t.add({"B02", "bean", "", 0}, status::duplicate_key);
       EXPECT_EQ(lookup_file(shop::items)->header_image.deleted_chain_head, r) << "R is released again";
       return r;
     },
     false},
    {"ReadAgainAfterAReadLockTakeOver",  // a record read again in mode 2 after a read-lock take-over
     [](LockTableHolds& t) {
       const RecordOffset r = t.hold_a01();
       EXPECT_EQ(isam_lock(6), 0);
       EXPECT_EQ(find("A01", t.buffer), 0);
       EXPECT_EQ(isam_lock(3), 0);
       EXPECT_EQ(isam_lock(4), 0);
       EXPECT_EQ(find("A01", t.buffer), 0);
       return r;
     },
     true},
    {"OurDeleteThenOurAdd",  // our own delete, and our add gets the slot back
     [](LockTableHolds& t) {
       const RecordOffset r = t.hold_a01();
       EXPECT_EQ(isam_delete_record(shop::items), 0);
       EXPECT_TRUE(other_register_can_lock(r)) << "the delete gave R's lock back";
       EXPECT_EQ(t.add({"N01", "nut", "", 0}), r);
       return r;
     },
     true},
    {"OurDeleteThenAnotherRegistersAdd",  // our own delete, and a record another register put there is read
     [](LockTableHolds& t) {
       const RecordOffset r = t.hold_a01();
       EXPECT_EQ(isam_delete_record(shop::items), 0);
       EXPECT_EQ(another_register_adds({"N01", "nut", "", 0}), 0);
       EXPECT_EQ(find("N01", t.buffer), 0);
       EXPECT_EQ(current_record_offset[shop::items], r);
       return r;
     },
     true},
};

TEST_P(LockTableHolds, ARecordHeldTwiceIsFreeAfterTheRelease) {
  const HoldCase& c = GetParam();
  const RecordOffset r = c.run(*this);
  ASSERT_NE(r, 0u);
  EXPECT_EQ(other_register_can_lock(r), !c.held_until_release) << "before the release";
  EXPECT_EQ(isam_lock(0), 0);
  EXPECT_TRUE(other_register_can_lock(r)) << "after the release";
  EXPECT_EQ(data_and_indexes_disagree(shop::items), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LockTableHolds, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

}  // namespace
