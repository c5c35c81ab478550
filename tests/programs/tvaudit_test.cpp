// TVAUDIT run end to end on a test database in a scratch directory.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "file/types.h"
#include "tests/programs/program_texts.h"
#include "tests/programs/tavrel_test_db.h"
#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"

namespace {

const std::string audit_start = audit_banner + note;

class Tvaudit : public ::testing::Test {
 protected:
  void SetUp() override { create_test_database(dir_.path()); }
  ProgramResult run(const std::string& letter, const std::string& input) {
    return run_program(program_path("tvaudit"), {letter}, dir_.path(), input);
  }
  void add(RecordType type, const std::vector<Bytes>& records) {
    ASSERT_EQ(add_test_records(dir_.path(), type, records), 0);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  TempDir dir_;
};

// An Inventory record whose amounts 3 and 17 are invalid.
Bytes inventory_with_bad_amounts(const std::string& key) {
  Bytes r = clean_record(RecordType::Inventory, key);
  write_amount(r, inventory_amounts[2], 0.001);
  write_amount(r, inventory_amounts[16], std::numeric_limits<double>::quiet_NaN());
  return r;
}

TEST_F(Tvaudit, EnterZeroesOnlyTheInvalidAmounts) {
  add(RecordType::Inventory, {clean_record(RecordType::Inventory, "   100"),
                              inventory_with_bad_amounts("   123"),
                              clean_record(RecordType::Inventory, "   200")});
  auto before = snapshot_files(dir_.path());

  ProgramResult result = run("I", "x\r");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, audit_start + "Inventory Item:   123 : 2 error fields on 17\n" + confirm +
                               "Updated to Inventory data file.\n");

  // Exactly the 16 bytes of the two amounts changed, to positive zero; no
  // other byte of any file. The one file more is the undo log, with the
  // rewrite's entry and its done line.
  auto expected = before;
  const std::uint32_t slot = slot_offset(RecordType::Inventory, 1);
  for (auto& [name, bytes] : expected)
    if (name == test_file(RecordType::Inventory).data_name)
      for (std::uint16_t position : {inventory_amounts[2], inventory_amounts[16]})
        for (int i = 0; i < 8; ++i) bytes[slot + position + i] = 0;
  auto after = snapshot_files(dir_.path());
  const auto log = std::find_if(after.begin(), after.end(), [](const auto& f) { return f.first == "tvdb-undo.log"; });
  ASSERT_NE(log, after.end());
  const std::string log_text(log->second.begin(), log->second.end());
  EXPECT_NE(log_text.find(" entry 0 rewrite by tvaudit file 1 "), std::string::npos) << log_text;
  EXPECT_NE(log_text.find(" done 0\n"), std::string::npos) << log_text;
  after.erase(log);
  EXPECT_EQ(after, expected);
  RecordWalk walk = read_physical(dir_.path(), RecordType::Inventory);
  ASSERT_EQ(walk.records.size(), 3u);
  EXPECT_EQ(read_amount(walk.records[1], inventory_amounts[2]), 0.0);
  EXPECT_FALSE(std::signbit(read_amount(walk.records[1], inventory_amounts[16])));
}

TEST_F(Tvaudit, AnyOtherKeyOrTheEndOfInputWritesNothing) {
  add(RecordType::Inventory,
      {inventory_with_bad_amounts("   123"), inventory_with_bad_amounts("   124")});
  auto before = snapshot_files(dir_.path());
  const std::string reports = "Inventory Item:   123 : 2 error fields on 17\n" + confirm +
                              "Inventory Item:   124 : 2 error fields on 17\n" + confirm;
  for (const char* input : {"x n", "\nab", "\r\n\t\x1b"}) {
    ProgramResult result = run("I", input);
    EXPECT_EQ(result.output, audit_start + reports) << input;
    EXPECT_EQ(result.exit_code, 0);
  }
  // A dry run: every invalid record reported, nothing written.
  EXPECT_EQ(run("I", "").output, audit_start + reports);
  EXPECT_EQ(run("Inventory", "").output, audit_start + reports);
  EXPECT_EQ(snapshot_files(dir_.path()), before);
}

TEST_F(Tvaudit, EachFileHasItsOwnAmountsAndMessages) {
  Bytes customer = clean_record(RecordType::Customer, "   456");
  write_amount(customer, CustomerRecord::group_table + 20, 2e11);                // group 0
  write_amount(customer, CustomerRecord::group_table + 52 * 25 + 44, -1e-300);  // group 25
  // A key that runs on past 12 bytes without a NUL is cut to 11 characters.
  Bytes unterminated = clean_record(RecordType::Customer, "   457");
  for (int i = 0; i < 16; ++i) unterminated[i] = 'A' + i;
  write_amount(unterminated, CustomerRecord::amount_3, INFINITY);
  add(RecordType::Customer, {customer, unterminated});
  Bytes vendor = clean_record(RecordType::Vendor, "  77");
  write_amount(vendor, VendorRecord::amount_1, -0.0049);
  add(RecordType::Vendor, {vendor});
  Bytes operator_record = clean_record(RecordType::Operator, " 5");
  write_amount(operator_record, OperatorRecord::amount_1, 1e11 + 1);
  write_amount(operator_record, OperatorRecord::group_table + 52 * 3 + 28, -INFINITY);
  write_amount(operator_record, OperatorRecord::group_table + 52 * 25 + 44, 0.004);
  add(RecordType::Operator, {operator_record});

  EXPECT_EQ(run("C", "x\r\r").output, audit_start + "Customer #:   456 : 2 error fields\n" + confirm +
                                          "Updated to Customer data file.\n" +
                                          "Customer #:ABCDEFGHIJK : 1 error fields\n" + confirm +
                                          "Updated to Customer data file.\n");
  EXPECT_EQ(run("V", "x\r").output,
            audit_start + "Vendor #:  77 : 1 error fields\n" + confirm + "Updated to Vendor data file.\n");
  EXPECT_EQ(run("O", "x\r").output, audit_start + "Operator #: 5 : 3 error fields\n" + confirm +
                                          "Updated to Operator data file.\n");

  RecordWalk customers = read_physical(dir_.path(), RecordType::Customer);
  ASSERT_EQ(customers.records.size(), 2u);
  for (std::uint16_t position : customer_amounts)
    EXPECT_FALSE(std::isnan(read_amount(customers.records[0], position)));
  EXPECT_EQ(read_amount(customers.records[0], CustomerRecord::group_table + 20), 0.0);
  EXPECT_EQ(read_amount(customers.records[0], CustomerRecord::amount_1), 100.0);
  EXPECT_EQ(read_amount(customers.records[1], CustomerRecord::amount_3), 0.0);
  // Nothing but amounts changes: not even the unterminated key text.
  EXPECT_EQ(customers.records[1][6], 'G');
  // Everything is sound now: a second run reports nothing.
  for (const char* letter : {"C", "V", "O"}) EXPECT_EQ(run(letter, "").output, audit_start) << letter;
}

TEST_F(Tvaudit, KeysTextsAndFlagsAreNotLookedAt) {
  Bytes blank_key = clean_record(RecordType::Inventory, "      ");
  blank_key[InventoryRecord::flags[0]] = 'q';
  blank_key[InventoryRecord::short_code.offset] = '\t';
  add(RecordType::Inventory, {blank_key});
  auto before = snapshot_files(dir_.path());
  EXPECT_EQ(run("I", "x\r").output, audit_start);
  EXPECT_EQ(snapshot_files(dir_.path()), before);
}

TEST_F(Tvaudit, EmptyFileAndReleasedSlots) {
  EXPECT_EQ(run("I", "x").output, audit_start);
  add(RecordType::Inventory, {inventory_with_bad_amounts("   301"),
                              inventory_with_bad_amounts("   302"),
                              inventory_with_bad_amounts("   303")});
  ASSERT_EQ(delete_by_key(dir_.path(), RecordType::Inventory, "   302"), 0);
  ASSERT_EQ(delete_by_key(dir_.path(), RecordType::Inventory, "   301"), 0);
  EXPECT_EQ(run("I", "x").output,
            audit_start + "Inventory Item:   303 : 2 error fields on 17\n" + confirm);
}

TEST_F(Tvaudit, RecordsLockedByAnotherRegisterAreCountedAsFailures) {
  add(RecordType::Inventory, {inventory_with_bad_amounts("   401"),
                              inventory_with_bad_amounts("   402"),
                              inventory_with_bad_amounts("   403")});
  {
    ForeignLocks other(dir_.path(), RecordType::Inventory,
                       {slot_offset(RecordType::Inventory, 0)});
    ASSERT_TRUE(other.holding());
    ProgramResult result = run("I", "x\r\r");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, audit_start + "Inventory Item:   401 : 2 error fields on 17\n" + confirm +
                                 update_error + "Inventory Item:   402 : 2 error fields on 17\n" +
                                 confirm + "Updated to Inventory data file.\n" +
                                 "Inventory Item:   403 : 2 error fields on 17\n" + confirm +
                                 error_count_line(1));
  }
  RecordWalk walk = read_physical(dir_.path(), RecordType::Inventory);
  ASSERT_EQ(walk.records.size(), 3u);
  EXPECT_TRUE(std::isnan(read_amount(walk.records[0], inventory_amounts[16])));
  EXPECT_EQ(read_amount(walk.records[1], inventory_amounts[16]), 0.0);
  EXPECT_TRUE(std::isnan(read_amount(walk.records[2], inventory_amounts[16])));

  ForeignLocks other(dir_.path(), RecordType::Inventory,
                     {slot_offset(RecordType::Inventory, 0), slot_offset(RecordType::Inventory, 2)});
  ASSERT_TRUE(other.holding());
  EXPECT_EQ(run("I", "x\r\r").output,
            audit_start + "Inventory Item:   401 : 2 error fields on 17\n" + confirm + update_error +
                "Inventory Item:   403 : 2 error fields on 17\n" + confirm + update_error +
                error_count_line(2));
}

// A damaged header that claims records longer than the program's buffer:
// reading even one of them would run past the buffer, so neither program
// walks the file.
TEST_F(Tvaudit, RecordLengthBeyondTheBufferIsAnOpenFailure) {
  add(RecordType::Inventory, {inventory_with_bad_amounts("   501"),
                              inventory_with_bad_amounts("   502"),
                              inventory_with_bad_amounts("   503"),
                              inventory_with_bad_amounts("   504")});
  const std::string data = path(test_file(RecordType::Inventory).data_name);
  Bytes header = read_file_bytes(data);
  put_u16(header.data() + 4, 1024);  // the header's record_length
  write_file_bytes(data, header);
  auto before = snapshot_files(dir_.path());
  EXPECT_EQ(run("I", "x\r\r").output, audit_start + "ISAM OPEN ERROR... (56, 1)\n");
  ProgramResult mend = run_program(program_path("tvmend"), {"I"}, dir_.path(), "xy");
  EXPECT_EQ(mend.exit_code, 0);
  EXPECT_EQ(mend.output, mend_banner + note +
                             "\nAutomatic delete primary key records if corrupted (Y/N) ?\n" +
                             "ISAM OPEN ERROR... (56, 1)\n");
  EXPECT_EQ(snapshot_files(dir_.path()), before);
}

// A register that holds the Inventory file for itself (a single user's
// exclusive open) keeps both programs out of it: they fail at the open (12:
// the file cannot be opened) and change nothing.
TEST_F(Tvaudit, FileHeldExclusivelyByAnotherRegisterIsAnOpenFailure) {
  add(RecordType::Inventory, {inventory_with_bad_amounts("   601")});
  const auto before = snapshot_files(dir_.path());
  OtherProgram other;
  ASSERT_GE(other.open(path(test_file(RecordType::Inventory).data_name), ShareMode::exclusive), 0);
  for (const char* program : {"tvaudit", "tvmend"}) {
    SCOPED_TRACE(program);
    ProgramResult result = run_program(program_path(program), {"I"}, dir_.path(), "xnx\r\r");
    EXPECT_EQ(result.exit_code, 0);
    const std::string opened =
        std::string(program) == "tvaudit"
            ? audit_start
            : mend_banner + note + "\nAutomatic delete primary key records if corrupted (Y/N) ?\n";
    EXPECT_EQ(result.output, opened + "ISAM OPEN ERROR... (12, 1)\n");
  }
  other.finish();
  EXPECT_EQ(snapshot_files(dir_.path()), before);
}

TEST_F(Tvaudit, UsageAndOpenFailure) {
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{}, {"i"}, {"X"}, {""}}) {
    ProgramResult result = run_program(program_path("tvaudit"), args, dir_.path(), "x");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, audit_banner + usage("TVAUDIT"));
  }
  TempDir empty;
  ProgramResult result = run_program(program_path("tvaudit"), {"C"}, empty.path(), "x");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, audit_start + "ISAM OPEN ERROR... (102, 0)\n");
}

}  // namespace

namespace {

// Another register holding locks of the system file, file 0, whose handle
// carries every region lock: its header lock and the locks of its first
// records are bytes of its own header. Where locks bind transfers (Windows,
// a strictly locking network share, TAVREL_TEST_MANDATORY_LOCKS=1) the
// programs' open cannot read that header while they are held: it waits, as
// for any lock, and the run is the run it would have been, never an open
// error.
TEST_F(Tvaudit, BothProgramsWaitForLocksInFileZeroInsteadOfFailingTheOpen) {
  add(RecordType::Inventory, {inventory_with_bad_amounts("   701"), clean_record(RecordType::Inventory, "   702")});
  const auto before = snapshot_files(dir_.path());
  for (const char* program : {"tvaudit", "tvmend"}) {
    SCOPED_TRACE(program);
    const std::string input = "xn";  // any key, no automatic deletion, skip every record
    const ProgramResult alone = run_program(program_path(program), {"I"}, dir_.path(), input);
    ASSERT_EQ(alone.exit_code, 0);
    OtherProgram other;
    const int handle = other.open(path(system_file_name), ShareMode::shared);
    ASSERT_GE(handle, 0);
    for (std::uint32_t byte : {0u, 1u, 2u}) ASSERT_EQ(other.lock(handle, byte), 0);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      other.finish();
    });
    const ProgramResult beside = run_program(program_path(program), {"I"}, dir_.path(), input);
    release.join();
    EXPECT_EQ(beside.exit_code, 0);
    EXPECT_EQ(beside.output, alone.output);
    EXPECT_EQ(snapshot_files(dir_.path()), before);
  }
}

}  // namespace
