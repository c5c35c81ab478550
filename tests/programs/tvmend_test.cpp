// TVMEND run end to end on a test database in a scratch directory.
#include <gtest/gtest.h>

#include "file/status_codes.h"
#include "tests/programs/program_texts.h"
#include "tests/programs/tavrel_test_db.h"
#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"

namespace {

// What the program has printed before it deals with the first record. In an input such as "xn" the
// x goes to the note and the n to the question: n leads to a prompt for each faulty record, y to
// automatic deletion.
const std::string mend_start = mend_banner + note + delete_question;

std::string proposed(const std::string& number) { return "Auto Item Number As:" + number + "\n"; }
// Takes the key as the program prints it, not as it is stored: a NUL ends it early, so the stored
// bytes 1, 2, NUL and three blanks are passed here as "12".
std::string prompt(const std::string& key, const std::string& label) {
  return key + "  " + label + "  => " + key + ": ";
}
const std::string inventory_updated = "Updated to Inventory data file.\n";

// Takes the bytes as they are, blanks and NULs included, so two keys compare equal only if their
// padding agrees too. The record must hold at least width bytes.
std::string key_of(const Bytes& record, std::size_t width) {
  return std::string(record.begin(), record.begin() + static_cast<long>(width));
}

std::vector<std::string> keys_of(const RecordWalk& walk, std::size_t width) {
  std::vector<std::string> keys;
  for (const Bytes& r : walk.records) keys.push_back(key_of(r, width));
  return keys;
}

// A record read back from the data file has record_length bytes, so the record built in memory is
// cut to that length before the two are compared. It must not be shorter than that.
Bytes cut(const Bytes& record, RecordType type) {
  return Bytes(record.begin(), record.begin() + test_file(type).record_length);
}

// GoogleTest builds a new object for each test, so each starts from its own freshly created
// database and no test sees another's records. Runs within one test share that database, and what
// one run writes is there for the next.
class Tvmend : public ::testing::Test {
 protected:
  void SetUp() override { create_test_database(dir_.path()); }
  // The whole input is given at the start. Once it is used up the program meets the end of input
  // at its prompts, which several tests rely on to leave a change unconfirmed.
  ProgramResult run(const std::string& letter, const std::string& input) {
    return run_program(program_path("tvmend"), {letter}, dir_.path(), input);
  }
  void add(RecordType type, const std::vector<Bytes>& records) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // and its later checks fail as well.
    ASSERT_EQ(add_test_records(dir_.path(), type, records), 0);
  }
  // The index files' bytes.
  std::vector<Bytes> indexes() const {
    std::vector<Bytes> result;
    for (RecordType type : {RecordType::Inventory, RecordType::Customer, RecordType::Vendor,
                            RecordType::Operator})
      result.push_back(read_file_bytes(dir_.file(test_file(type).index_name)));
    return result;
  }
  TempDir dir_;
};

TEST_F(Tvmend, FaultyKeysAreRenumberedAndMendedSoundOnesNeverWritten) {
  // Sound key, but fields that break the rules: never written.
  Bytes sound = clean_record(RecordType::Inventory, "   123");
  // The rules would turn a flag of 1 into 'Y' and clear a date whose month is 00, so a rewrite of
  // this record would show in the comparison below.
  sound[InventoryRecord::flags[0]] = 1;
  sound[InventoryRecord::first_date] = '0';
  sound[InventoryRecord::first_date + 1] = '0';
  // Shorter than the key width, and fields for the rules to mend.
  Bytes short_key = clean_record(RecordType::Inventory, "12    ");
  // The NUL cuts the key to two characters, which makes it faulty although both are digits.
  short_key[2] = 0;
  short_key[InventoryRecord::flags[0]] = 1;
  short_key[InventoryRecord::flags[1]] = 'y';
  short_key[InventoryRecord::first_date] = '0';
  short_key[InventoryRecord::first_date + 1] = '0';
  short_key[InventoryRecord::short_code.offset] = 'a';
  short_key[InventoryRecord::short_code.offset + 1] = '\t';
  // Above the limit of 1e11, so the rules set it to zero.
  write_amount(short_key, inventory_amounts[5], 1e12);
  Bytes blank = clean_record(RecordType::Inventory, "      ");
  Bytes letter = clean_record(RecordType::Inventory, "  1A23");
  Bytes last = clean_record(RecordType::Inventory, "   124");
  // The order here is the physical order, in which the program meets the records and read_physical
  // returns them. The records are told apart by their place, since their keys change.
  add(RecordType::Inventory, {sound, short_key, blank, letter, last});
  // Taken after the adds, which change the index files themselves.
  auto index_bytes = indexes();

  // After "xn" come three pairs of a typed key and a confirming return: 1234, then 12345678, which
  // is longer than the key, then an empty entry.
  ProgramResult result = run("I", "xn1234\n\r12345678\n\r\r\r");
  EXPECT_EQ(result.exit_code, 0);
  // Three prompts for five records: the two sound ones pass silently and use up no proposed
  // number. Inventory prints no line with a count of error fields, unlike the other three types.
  EXPECT_EQ(result.output, mend_start + proposed("990000") + prompt("12", "Item Number") + confirm +
                               inventory_updated + proposed("990001") +
                               prompt("      ", "Item Number") + confirm + inventory_updated +
                               proposed("990002") + prompt("  1A23", "Item Number") + confirm +
                               inventory_updated);

  RecordWalk walk = read_physical(dir_.path(), RecordType::Inventory);
  ASSERT_EQ(walk.records.size(), 5u);
  EXPECT_EQ(walk.records[0], cut(sound, RecordType::Inventory));
  // 1234 is right-aligned to six places and 12345678 is cut to its first six digits. The empty
  // entry does not take 990002 but keeps the record's own key as the rules mend it, with the A
  // blanked.
  EXPECT_EQ(keys_of(walk, 6),
            (std::vector<std::string>{"   123", "  1234", "123456", "  1 23", "   124"}));
  EXPECT_EQ(walk.records[4], cut(last, RecordType::Inventory));
  // The field rules went into the rewritten record.
  const Bytes& mended = walk.records[1];
  EXPECT_EQ(mended[6], 0);
  EXPECT_EQ(mended[InventoryRecord::flags[0]], 'Y');
  EXPECT_EQ(mended[InventoryRecord::flags[1]], 'N');
  EXPECT_EQ(Bytes(mended.begin() + InventoryRecord::first_date,
                  mended.begin() + InventoryRecord::first_date + 9),
            Bytes(9, 0));
  EXPECT_EQ(std::string(mended.begin() + InventoryRecord::short_code.offset,
                        mended.begin() + InventoryRecord::short_code.terminator()),
            "A DE      ");
  EXPECT_EQ(read_amount(mended, inventory_amounts[5]), 0.0);
  // Rewritten from the buffer they were read into: no index changed.
  EXPECT_EQ(indexes(), index_bytes);
}

TEST_F(Tvmend, ProposedNumbersCountUpPerFile) {
  // The sound "  12" stands between two faulty keys and takes no number, so the blank key gets
  // 9001 and not 9002.
  add(RecordType::Vendor, {clean_record(RecordType::Vendor, "  7x"),
                           clean_record(RecordType::Vendor, "  12"),
                           clean_record(RecordType::Vendor, "    ")});
  add(RecordType::Operator,
      {clean_record(RecordType::Operator, " x"), clean_record(RecordType::Operator, "1x")});
  auto before = snapshot_files(dir_.path());

  // The input ends at the first prompt: the proposed number is taken as the
  // typed key, and nothing is confirmed.
  EXPECT_EQ(run("V", "xn").output,
            mend_start + proposed("9000") + prompt("  7x", "Vendor Number") +
                "Vendor #:9000 : 2 error fields\n" + confirm + proposed("9001") +
                prompt("    ", "Vendor Number") + "Vendor #:9001 : 2 error fields\n" + confirm);
  // The first prompt shows blanks for " x": with no digit in the key, the check itself wipes the
  // field. In "1x" the letter follows a digit, which stops the check before it changes anything.
  EXPECT_EQ(run("O", "xn").output,
            mend_start + proposed("90") + prompt("  ", "Operator Number") +
                "Operator #:90 : 2 error fields\n" + confirm + proposed("91") +
                prompt("1x", "Operator Number") + "Operator #:91 : 2 error fields\n" + confirm);
  // Covers both runs: without a confirmation neither the data files nor the indexes are touched.
  EXPECT_EQ(snapshot_files(dir_.path()), before);
}

TEST_F(Tvmend, CustomerReportShowsTheKeyAndTheChangeCount) {
  add(RecordType::Customer, {clean_record(RecordType::Customer, "   12x"),
                             clean_record(RecordType::Customer, "abcdef")});
  // An empty entry and a confirmation for the first record, 4321 and a confirmation for the
  // second. The count is 1 where the key is only mended and 2 where a typed number replaces it as
  // well.
  ProgramResult result = run("C", "xN\n\r4321\n\r");
  // Without a typed key the report shows the key as the rules mended it.
  EXPECT_EQ(result.output, mend_start + proposed("990000") + prompt("   12x", "Customer Number") +
                               "Customer #:   12  : 1 error fields\n" + confirm +
                               "Updated to Customer data file.\n" + proposed("990001") +
                               prompt("      ", "Customer Number") +
                               "Customer #:  4321 : 2 error fields\n" + confirm +
                               "Updated to Customer data file.\n");
  EXPECT_EQ(keys_of(read_physical(dir_.path(), RecordType::Customer), 6),
            (std::vector<std::string>{"   12 ", "  4321"}));
}

TEST_F(Tvmend, AutomaticDeletionRemovesFaultyRecordsAndTheirKeys) {
  struct Case {
    RecordType type;
    const char* answer;
    std::vector<std::string> keys;
    std::vector<std::string> kept;
  };
  // Inventory has three faulty keys in a row and one at the end, Customer has one at the start, so
  // a walk that lost its place after a deletion would leave a record behind. "123   " is faulty
  // because a number must end at the right edge.
  const Case cases[] = {
      {RecordType::Inventory, "y",
       {"   101", "123   ", "  1A23", "      ", "   102", "99999X"}, {"   101", "   102"}},
      {RecordType::Customer, "Y",
       {"12 34 ", "  1x  ", "   201", "      ", "abc   ", "   202"}, {"   201", "   202"}},
  };
  // Both cases use the same database, but each adds to and mends a different file, so the second
  // is not affected by the first.
  for (const Case& c : cases) {
    std::vector<Bytes> records;
    for (const std::string& key : c.keys) records.push_back(clean_record(c.type, key));
    add(c.type, records);
    const std::string letter = c.type == RecordType::Inventory ? "I" : "C";
    ProgramResult result = run(letter, std::string("x") + c.answer);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, mend_start);  // silent

    const TestFile& f = test_file(c.type);
    RecordWalk walk = read_physical(dir_.path(), c.type);
    EXPECT_EQ(keys_of(walk, 6), c.kept) << letter;
    // The walk ended because there were no more records, not because of an error part way that
    // would hide the rest.
    EXPECT_EQ(walk.end_status, status::no_record);
    // Both indexes hold exactly the records that are left.
    for (FileNumber key : {f.key, f.second_key}) {
      RecordWalk by_key = read_by_key(dir_.path(), key);
      EXPECT_EQ(by_key.records.size(), c.kept.size()) << letter << " key " << key;
      EXPECT_EQ(by_key.end_status, status::no_record) << letter << " key " << key;
    }
    for (const std::string& key : c.keys) {
      bool kept = std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end();
      // A deleted key must be gone from the index too; otherwise the lookup would still find an
      // entry for it.
      EXPECT_EQ(find_by_key(dir_.path(), c.type, key), kept ? 0 : status::no_record) << key;
    }
  }
}

TEST_F(Tvmend, EmptyFileGoesThroughTheStepsOnce) {
  auto before = snapshot_files(dir_.path());
  // The all-zero buffer's key is faulty; with the input ended the proposed
  // number stands in for the answer, and nothing is confirmed.
  EXPECT_EQ(run("I", "xn").output,
            mend_start + proposed("990000") + prompt("", "Item Number") + confirm);
  // Confirmed, the rewrite has no current record to write.
  ProgramResult result = run("I", "xn\n\r");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, mend_start + proposed("990000") + prompt("", "Item Number") + confirm +
                               update_error + error_count_line(1));
  EXPECT_EQ(snapshot_files(dir_.path()), before);
}

TEST_F(Tvmend, UsageAndOpenFailure) {
  // The letter must be a capital: "i" and "vendor" are refused like a missing or unknown one.
  // Usage follows the banner directly, so the "xy" of the input answers nothing.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{}, {"i"}, {"X"}, {"vendor"}}) {
    ProgramResult result = run_program(program_path("tvmend"), args, dir_.path(), "xy");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, mend_banner + usage("TVMEND"));
  }
  TempDir empty;
  // A whole word is accepted if it starts with a valid capital, and a second argument does not
  // bring up the usage text. The directory holds no database, and the failed open is reported only
  // after the note and the question.
  ProgramResult result = run_program(program_path("tvmend"), {"Operator", "I"}, empty.path(), "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, mend_start + "ISAM OPEN ERROR... (102, 0)\n");
}

}  // namespace
