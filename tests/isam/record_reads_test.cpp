// Reads in physical order and in every key's order, finds, the current record
// shared by a data file and its keys, and the lock table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/record_space.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "platform/os_files.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/test_support.h"

namespace {

using shop::Item;

class Reads : public ::testing::Test {
 protected:
  void SetUp() override {
    shop::create_files(dir.path());
    ASSERT_EQ(isam_open("ZK$.P"), 0) << isam_status << " " << isam_status_file;
    EXPECT_EQ(isam_lock(0), 0);
    // Released slots at the front, in the middle and at the end.
    add({"X00", "gone", "", 0});
    add({"A01", "apple", "", 0});
    add({"B02", "Banana", "YEL", 0});
    add({"X01", "gone", "", 0});
    add({"C03", "APPLE", "", 0});
    add({"X02", "gone", "", 0});
    add({"D04", "cherry", "RED", 0});
    add({"E05", "apple", "GRN", 0});
    add({"X03", "gone", "", 0});
    for (const char* code : {"X00", "X01", "X02", "X03"}) {
      ASSERT_EQ(find(code), 0) << code;
      ASSERT_EQ(isam_delete_record(shop::items), 0) << code;
    }
  }
  void TearDown() override {
    static_cast<void>(isam_lock(0));  // cleanup: mode 0 always gives 0
    static_cast<void>(isam_close());  // cleanup
  }
  void add(const Item& item) {
    Bytes record = shop::item_record(item);
    ASSERT_EQ(isam_add_record(shop::items, record.data()), 0) << item.code << " " << isam_status;
  }
  Bytes code_key(const std::string& code) {
    Bytes key(6, ' ');
    for (std::size_t i = 0; i < code.size() && i < 6; ++i) key[i] = static_cast<std::uint8_t>(code[i]);
    return key;
  }
  std::int16_t find(const std::string& code) {
    return isam_find_record(shop::item_code, code_key(code).data(), buffer.data());
  }
  std::string code() const { return shop::item_of(buffer.data()).code; }

  // Codes met walking from first (or last) to the end with next (or previous).
  std::vector<std::string> walk(FileNumber file, bool forward) {
    std::vector<std::string> codes;
    std::int16_t rc = forward ? isam_first_record(file, buffer.data()) : isam_last_record(file, buffer.data());
    while (rc == 0 && codes.size() < 100) {
      codes.push_back(code());
      rc = forward ? isam_next_record(file, buffer.data()) : isam_previous_record(file, buffer.data());
    }
    EXPECT_EQ(rc, status::no_record);
    EXPECT_EQ(isam_status_file, file);
    return codes;
  }

  TempDir dir;
  ScopedChdir in_dir{dir.path()};
  Bytes buffer = Bytes(shop::item_length);
};

using Codes = std::vector<std::string>;

TEST_F(Reads, PhysicalOrderSkipsReleasedSlotsBothWays) {
  EXPECT_EQ(walk(shop::items, true), (Codes{"A01", "B02", "C03", "D04", "E05"}));
  EXPECT_EQ(walk(shop::items, false), (Codes{"E05", "D04", "C03", "B02", "A01"}));
}

TEST_F(Reads, EveryKeyInItsOrder) {
  EXPECT_EQ(walk(shop::item_code, true), (Codes{"A01", "B02", "C03", "D04", "E05"}));
  EXPECT_EQ(walk(shop::item_code, false), (Codes{"E05", "D04", "C03", "B02", "A01"}));
  // Upper-cased names with duplicates, which keep the records' physical order.
  EXPECT_EQ(walk(shop::item_name, true), (Codes{"A01", "C03", "E05", "B02", "D04"}));
  EXPECT_EQ(walk(shop::item_name, false), (Codes{"D04", "B02", "E05", "C03", "A01"}));
  // Blank tags are null keys: those records are not in the tag index.
  EXPECT_EQ(walk(shop::item_tag, true), (Codes{"E05", "D04", "B02"}));
  // Serial numbers in the order of adding, the released ones gone.
  EXPECT_EQ(walk(shop::item_serial, true), (Codes{"A01", "B02", "C03", "D04", "E05"}));
}

TEST_F(Reads, OneCurrentRecordServesTheFileAndAllItsKeys) {
  ASSERT_EQ(find("C03"), 0);
  EXPECT_EQ(isam_status_file, 0);
  ASSERT_EQ(isam_next_record(shop::item_name, buffer.data()), 0);
  EXPECT_EQ(code(), "E05");  // the next APPLE after C03's
  ASSERT_EQ(isam_previous_record(shop::item_code, buffer.data()), 0);
  EXPECT_EQ(code(), "D04");
  ASSERT_EQ(isam_previous_record(shop::items, buffer.data()), 0);
  EXPECT_EQ(code(), "C03");
  ASSERT_EQ(isam_next_record(shop::item_tag, buffer.data()), status::no_record) << "C03's tag is blank";
  EXPECT_EQ(isam_status_file, shop::item_tag);
  // A failed step leaves the current record: the next step starts from C03.
  ASSERT_EQ(isam_next_record(shop::items, buffer.data()), 0);
  EXPECT_EQ(code(), "D04");
  ASSERT_EQ(isam_next_record(shop::item_tag, buffer.data()), 0);
  EXPECT_EQ(code(), "B02");  // after RED comes YEL
}

TEST_F(Reads, EndsOfTheFileLeaveTheCurrentRecord) {
  ASSERT_EQ(isam_last_record(shop::items, buffer.data()), 0);
  EXPECT_EQ(isam_next_record(shop::items, buffer.data()), status::no_record);
  EXPECT_EQ(isam_status_file, shop::items);
  ASSERT_EQ(isam_previous_record(shop::items, buffer.data()), 0);
  EXPECT_EQ(code(), "D04");
  ASSERT_EQ(isam_first_record(shop::item_code, buffer.data()), 0);
  EXPECT_EQ(isam_previous_record(shop::item_code, buffer.data()), status::no_record);
  EXPECT_EQ(isam_status_file, shop::item_code);
  ASSERT_EQ(isam_next_record(shop::items, buffer.data()), 0);
  EXPECT_EQ(code(), "B02");
}

// The walk reads whole slots ahead of deciding which one it hands over: a
// step that passes only released slots (X03 at the end, X00 at the front)
// must leave the caller's buffer with the current record, which a key step
// builds its key from.
TEST_F(Reads, AStepOverReleasedSlotsToAnEndKeepsTheBuffer) {
  ASSERT_EQ(find("E05"), 0);
  ASSERT_EQ(isam_next_record(shop::items, buffer.data()), status::no_record);
  EXPECT_EQ(code(), "E05");
  ASSERT_EQ(isam_previous_record(shop::item_code, buffer.data()), 0);
  EXPECT_EQ(code(), "D04");
  ASSERT_EQ(find("A01"), 0);
  ASSERT_EQ(isam_previous_record(shop::items, buffer.data()), status::no_record);
  EXPECT_EQ(code(), "A01");
  ASSERT_EQ(isam_next_record(shop::item_code, buffer.data()), 0);
  EXPECT_EQ(code(), "B02");
}

TEST_F(Reads, FindsExactAtLeastAndAtMost) {
  struct Row {
    const char* name;
    int kind;  // 0 exact, 1 at least, 2 at most
    std::string target;
    std::int16_t status;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"exact", 0, "D04", 0, "D04"},
      {"exact missing", 0, "D05", status::no_record, ""},
      {"at least between", 1, "C1", 0, "D04"},
      {"at least equal", 1, "C03", 0, "C03"},
      {"at least past the last", 1, "F", status::no_record, ""},
      {"at most between", 2, "C9", 0, "C03"},
      {"at most equal", 2, "B02", 0, "B02"},
      {"at most before the first", 2, "A", status::no_record, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes target = code_key(row.target);
    std::int16_t rc = row.kind == 0   ? isam_find_record(shop::item_code, target.data(), buffer.data())
                      : row.kind == 1 ? isam_find_at_least_record(shop::item_code, target.data(), buffer.data())
                                      : isam_find_at_most_record(shop::item_code, target.data(), buffer.data());
    EXPECT_EQ(rc, row.status);
    if (rc == 0) {
      EXPECT_EQ(code(), row.code);
    } else {
      EXPECT_EQ(isam_status_file, shop::item_code);
    }
  }
  // On the duplicates member a value with a zero offset finds the first duplicate.
  Bytes name(14, 0);
  std::string apple = "APPLE     ";
  for (int i = 0; i < 10; ++i) name[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(apple[static_cast<std::size_t>(i)]);
  ASSERT_EQ(isam_find_at_least_record(shop::item_name, name.data(), buffer.data()), 0);
  EXPECT_EQ(code(), "A01");
}

TEST_F(Reads, ARecordThatNoLongerCarriesItsKeyOrIsReleasedIs160) {
  ASSERT_EQ(find("B02"), 0);
  const RecordOffset b02 = current_record_offset[shop::items];
  Bytes changed = shop::item_record({"B99", "Banana", "YEL", 0});
  ASSERT_EQ(data_write_record(shop::items, b02, changed.data()), 0);  // behind the indexes' back
  EXPECT_EQ(find("B02"), status::record_mismatch);
  EXPECT_EQ(isam_status_file, shop::items);
  EXPECT_EQ(current_record_offset[shop::items], b02);

  ASSERT_EQ(find("D04"), 0);
  const RecordOffset d04 = current_record_offset[shop::items];
  ASSERT_EQ(data_release_record(shop::items, d04), 0);
  EXPECT_EQ(find("D04"), status::record_mismatch);
  EXPECT_EQ(isam_reread_record(shop::items, buffer.data()), status::record_mismatch);
}

TEST_F(Reads, NoCurrentRecordAndEmptyFiles) {
  // Opening afresh leaves no data file with a current record.
  ASSERT_EQ(isam_close(), 0);
  ASSERT_EQ(isam_open("ZK$.P"), 0);
  EXPECT_EQ(isam_next_record(shop::items, buffer.data()), status::no_current_record);
  EXPECT_EQ(isam_status_file, shop::items);
  EXPECT_EQ(isam_previous_record(shop::item_name, buffer.data()), status::no_current_record);
  EXPECT_EQ(isam_status_file, shop::items);
  Bytes customer(shop::customer_length);
  EXPECT_EQ(isam_reread_record(shop::customers, customer.data()), status::no_current_record);
  EXPECT_EQ(isam_first_record(shop::customers, customer.data()), status::no_record);
  EXPECT_EQ(isam_status_file, shop::customers);
  EXPECT_EQ(isam_last_record(shop::customers, customer.data()), status::no_record);
  EXPECT_EQ(isam_first_record(shop::customer_number, customer.data()), status::no_record);
  EXPECT_EQ(isam_status_file, shop::customer_number);
  EXPECT_EQ(isam_rewrite_record(shop::customers, customer.data()), status::no_current_record);
  EXPECT_EQ(isam_delete_record(shop::customers), status::no_current_record);
  EXPECT_EQ(isam_delete_record(shop::item_code), status::not_data_file);
  EXPECT_EQ(isam_status_file, shop::item_code);
  EXPECT_EQ(isam_first_record(8, buffer.data()), status::file_not_open);
  EXPECT_EQ(isam_first_record(60, buffer.data()), status::bad_file_number);
}

TEST_F(Reads, RereadGivesTheCurrentRecordAgain) {
  ASSERT_EQ(find("C03"), 0);
  Bytes other(shop::item_length);
  ASSERT_EQ(isam_reread_record(shop::items, other.data()), 0);
  EXPECT_EQ(shop::item_of(other.data()).code, "C03");
  EXPECT_EQ(current_record_buffer[shop::items], other.data()) << "the buffer's address is kept";
}

// A second handle on file 0 acts as another register: it can take a lock
// byte only while this program does not hold it.
bool other_register_can_lock(FileNumber file, RecordOffset offset) {
  const FileControlBlock* block = lookup_file(file);
  std::uint32_t position = (static_cast<std::uint32_t>(file) << 24) | (offset / block->header_image.record_length);
  int handle = os_file_open("ITEMS.DAT", ShareMode::shared);
  EXPECT_GE(handle, 0);
  bool locked = os_lock_byte(handle, position) == 0;
  if (locked) { EXPECT_EQ(os_unlock_byte(handle, position), 0); }
  EXPECT_EQ(os_file_close(handle), 0);
  return locked;
}

int entries_held() {
  int n = 0;
  for (const LockEntry& entry : lock_table) n += entry.file != -1;
  return n;
}

TEST_F(Reads, LockTableHoldsOneEntryPerRecordUpTo32) {
  Bytes customer(shop::customer_length);
  for (int i = 0; i < 40; ++i) {
    Bytes record = shop::customer_record(1000 + i, "c");
    ASSERT_EQ(isam_add_record(shop::customers, record.data()), 0);
  }
  ASSERT_EQ(isam_lock(2), 0);
  ASSERT_EQ(isam_first_record(shop::customers, customer.data()), 0);
  const RecordOffset first = current_record_offset[shop::customers];
  ASSERT_EQ(isam_reread_record(shop::customers, customer.data()), 0);
  ASSERT_EQ(isam_first_record(shop::customer_number, customer.data()), 0);
  EXPECT_EQ(entries_held(), 1) << "the same record read three times";
  EXPECT_FALSE(other_register_can_lock(shop::customers, first));
  for (int i = 1; i < 32; ++i) ASSERT_EQ(isam_next_record(shop::customers, customer.data()), 0) << i;
  EXPECT_EQ(entries_held(), 32);
  const RecordOffset last_read = current_record_offset[shop::customers];
  EXPECT_EQ(isam_next_record(shop::customers, customer.data()), status::lock_table_full);
  EXPECT_EQ(isam_status_file, shop::customers);
  EXPECT_EQ(current_record_offset[shop::customers], last_read);

  EXPECT_EQ(isam_lock(2), status::locks_still_held);
  EXPECT_EQ(isam_status_file, 0);
  EXPECT_EQ(isam_lock_mode, 2);
  EXPECT_EQ(entries_held(), 32);
  EXPECT_EQ(isam_lock(1), 0);
  EXPECT_EQ(isam_lock_mode, 2);
  EXPECT_EQ(entries_held(), 0);
  EXPECT_TRUE(other_register_can_lock(shop::customers, first));

  // Another register's lock stops a read at once with 42, entering nothing.
  int handle = os_file_open("ITEMS.DAT", ShareMode::shared);
  std::uint32_t position = (1u << 24) | (first / shop::customer_length);
  ASSERT_EQ(os_lock_byte(handle, position), 0);
  EXPECT_EQ(isam_first_record(shop::customers, customer.data()), status::record_locked);
  EXPECT_EQ(entries_held(), 0);
  EXPECT_EQ(os_file_close(handle), 0);
  EXPECT_EQ(isam_first_record(shop::customers, customer.data()), 0);

  // Read locks enter records without locking them; suspended, nothing is entered.
  EXPECT_EQ(isam_lock(6), 0);
  ASSERT_EQ(isam_next_record(shop::customers, customer.data()), 0);
  EXPECT_EQ(entries_held(), 2);
  EXPECT_TRUE(other_register_can_lock(shop::customers, current_record_offset[shop::customers]));
  EXPECT_EQ(isam_lock(3), 0);
  ASSERT_EQ(isam_next_record(shop::customers, customer.data()), 0);
  EXPECT_EQ(entries_held(), 2);
  EXPECT_FALSE(other_register_can_lock(shop::customers, first)) << "suspending keeps the locks";
  EXPECT_EQ(isam_lock(0), 0);
  EXPECT_TRUE(other_register_can_lock(shop::customers, first));

  // In mode 0 nothing is entered, so mode 2 can be taken after any reads.
  // Past the end as well: only the lock table is looked at.
  for (int i = 0; i < 40; ++i) static_cast<void>(isam_next_record(shop::customer_number, customer.data()));
  EXPECT_EQ(entries_held(), 0);
  EXPECT_EQ(isam_lock(2), 0);
}

TEST(IsamLock, ModeTable) {
  const std::int16_t from[] = {0, 2, 3, 6};
  // Rows: from 0, 2, 3, 6; columns: isam_lock 0 .. 6. Mode 2 asked with no entries held.
  const std::int16_t to[4][7] = {
      {0, 2, 2, 0, 0, 0, 0},
      {0, 2, 2, 3, 2, 2, 6},
      {0, 2, 2, 3, 2, 6, 3},
      {0, 2, 2, 3, 6, 6, 6},
  };
  auto enter = [](std::int16_t state) {
    EXPECT_EQ(isam_lock(0), 0);
    if (state == 0) return;
    EXPECT_EQ(isam_lock(2), 0);
    if (state != 2) { EXPECT_EQ(isam_lock(state), 0); }
  };
  for (int r = 0; r < 4; ++r) {
    for (std::int16_t mode = -3; mode <= 9; ++mode) {
      enter(from[r]);
      ASSERT_EQ(isam_lock_mode, from[r]);
      isam_status = 77;
      EXPECT_EQ(isam_lock(mode), 0);
      EXPECT_EQ(isam_status, 0);
      const std::int16_t expected = mode >= 0 && mode <= 6 ? to[r][mode] : from[r];
      EXPECT_EQ(isam_lock_mode, expected) << "from " << from[r] << " mode " << mode;
    }
  }
  EXPECT_EQ(isam_lock(0), 0);
}

}  // namespace
