// tvdb export --format raw, show, set-key and delete: the records as they
// are, found by key or offset, and the surgery that resolves what a repair
// run cannot reach, with the old bytes kept in tvdb-undo.log.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/tvdb/tvdb_harness.h"
#include "tools/database_model/layout_description.h"
#include "tools/sampledb/sample_database.h"

namespace {

// Only the parameter file is carried over, and create makes the empty files from it, so every
// record in the copy has to come through the raw export. Comparing two exports checks the records
// without depending on where load puts them.
TEST(TvdbExportRaw, LoadedIntoAnEmptyCopyGivesTheSameRecords) {
  TempDir sample;
  ASSERT_EQ(write_sample_database(sample.path()), "");
  TempDir copy;
  write_file_bytes(copy.file("ZK$.P"), read_file_bytes(sample.file("ZK$.P")));
  ASSERT_EQ(run_tvdb(copy.path(), {"create"}).exit_code, 0);
  for (FileNumber file : {sample::inventory_file, sample::customer_file, sample::operator_file, sample::vendor_file}) {
    SCOPED_TRACE(file);
    const ProgramResult exported = run_tvdb(sample.path(), {"export", std::to_string(file), "--format", "raw"});
    ASSERT_EQ(exported.exit_code, 0) << exported.errors;
    ASSERT_FALSE(exported.output.empty());
    // Without --any-key load holds the keys to tvmend's rules, and the sample has records whose
    // keys break them.
    const ProgramResult loaded = run_tvdb(copy.path(), {"load", std::to_string(file), "--any-key"}, exported.output);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.output << loaded.errors;
    // The second export spells the option --format=raw, so both ways of writing it are exercised.
    const ProgramResult again = run_tvdb(copy.path(), {"export", std::to_string(file), "--format=raw"});
    EXPECT_TRUE(again.output == exported.output) << "the records differ";
  }
  // Equal exports say nothing of the indexes; check compares the entries load made with the
  // records.
  EXPECT_EQ(run_tvdb(copy.path(), {"check"}).exit_code, 0);
}

// A bare argument is looked up through the index, while one with @ names a byte offset in the data
// file. The two ways agree on a sound record and part once the record and its index disagree.
TEST(TvdbShow, FindsARecordByKeyOrOffsetAndTellsWhereItsKeysAre) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const auto before = directory_snapshot(dir.path());
  const ProgramResult by_key = run_tvdb(dir.path(), {"show", "1", "1001"});
  ASSERT_EQ(by_key.exit_code, 0) << by_key.errors;
  EXPECT_NE(by_key.output.find("INVENT.DAT (file 1) offset 512:"), std::string::npos) << by_key.output;
  EXPECT_NE(by_key.output.find("  item_number: \"  1001\""), std::string::npos);
  EXPECT_NE(by_key.output.find("  key 2 \"  1001\": in the index"), std::string::npos);
  // The record has two keys, and each must be reported as present.
  EXPECT_EQ(count_lines_with(by_key.output, ": in the index"), 2);
  EXPECT_EQ(run_tvdb(dir.path(), {"show", "1", "@512"}).output, by_key.output);

  // The record's number changed behind the index's back.
  patch(dir.file("INVENT.DAT"), 512, to_bytes("  7777"));
  // By offset the record is still found: its number now reads 7777, but the index entry was made
  // for 1001, so key 2 has no match.
  const ProgramResult moved = run_tvdb(dir.path(), {"show", "1", "@512"});
  EXPECT_NE(moved.output.find("  key 2 \"  7777\": not in the index"), std::string::npos) << moved.output;
  EXPECT_EQ(run_tvdb(dir.path(), {"show", "1", "7777"}).exit_code, 1) << "not found through the index";

  struct Refused {
    std::vector<std::string> args;
    int exit_code;
  };
  // Offset 513 lies inside a record, file 4 is not a data file and 12a is no number: these give 1.
  // Offset 0 and a command with no record named give 2.
  for (const Refused& r : {Refused{{"show", "1", "@513"}, 1}, Refused{{"show", "1", "@0"}, 2},
                           Refused{{"show", "4", "1001"}, 1}, Refused{{"show", "1"}, 2}, Refused{{"show", "1", "12a"}, 1}})
    EXPECT_EQ(run_tvdb(dir.path(), r.args).exit_code, r.exit_code) << r.args.back();
  // The six original bytes go back first, so that any difference from the snapshot could only come
  // from show.
  patch(dir.file("INVENT.DAT"), 512, to_bytes("  1001"));
  EXPECT_TRUE(directory_snapshot(dir.path()) == before) << "show changed a file";
}

// The session of the README on the sample: TVMEND gives the first record
// with a faulty number (A) the number 1030 of a genuine record B further on
// in the file; rebuild keeps B (not the lower offset, A) and names A; set-key
// on A makes check sound.
TEST(TvdbCollision, TvmendRenumberingOntoATakenNumberIsResolvedWithSetKey) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const std::string shown = run_tvdb(dir.path(), {"show", "1", "1030"}).output;
  const std::size_t at = shown.find("offset ");
  ASSERT_NE(at, std::string::npos) << shown;
  // Takes the digits between "offset " (7 characters) and the colon. In "INVENT.DAT (file 1)
  // offset 512:" at is 20 and the colon is at 30, so 30 - 20 - 7 = 3 characters from position 27
  // give 512.
  const std::string b = shown.substr(at + 7, shown.find(':', at) - at - 7);
  const ProgramResult mended = run_program(program_path("tvmend"), {"I"}, dir.path(), " n1030\r\r");
  // If tvmend did not store the new number there would be no collision, and the steps below would
  // test nothing.
  ASSERT_NE(mended.output.find("Updated to Inventory data file."), std::string::npos) << mended.output;

  const ProgramResult rebuilt = run_tvdb(dir.path(), {"rebuild", "1"});
  EXPECT_EQ(rebuilt.exit_code, 1);
  // The report names the kept record first, so a line with this prefix already shows that B won;
  // the digits after it, up to the next space, are A's offset.
  const std::string prefix = "INVENT.IDX: key 2: records at offsets " + b + " and ";
  std::string a;
  for (const std::string& line : lines_of(rebuilt.output))
    if (line.rfind(prefix, 0) == 0) a = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
  ASSERT_FALSE(a.empty()) << rebuilt.output;
  // Compared as numbers, since as text "1024" would sort before "512". The order matters: were A
  // the later record, keeping the lower offset would also pick B and the test could not tell the
  // two rules apart.
  ASSERT_LT(std::stoul(a), std::stoul(b)) << "the copy lies before the genuine record";
  EXPECT_NE(rebuilt.output.find("(the old index points to " + b + ")"), std::string::npos) << rebuilt.output;
  EXPECT_EQ(count_lines_with(rebuilt.output, "tvdb set-key 1 @" + a + " NEWKEY"), 1) << rebuilt.output;
  EXPECT_NE(run_tvdb(dir.path(), {"show", "1", "1030"}).output.find("offset " + b + ":"), std::string::npos)
      << "B stays the one the index finds";

  // Rebuild left A out of the number index, so set-key has to add an entry for 2001 as well as
  // rewrite the record; the check and the lookup by key below depend on both.
  ASSERT_EQ(run_tvdb(dir.path(), {"set-key", "1", "@" + a, "2001"}).exit_code, 0);
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_NE(run_tvdb(dir.path(), {"show", "1", "2001"}).output.find("offset " + a + ":"), std::string::npos);
}

// Each test starts from its own database of 400 sound records and plants its damage by patching
// the data file at bulk_slot offsets, which leaves the indexes unaware of it.
class TvdbSurgery : public ::testing::Test {
 protected:
  void SetUp() override {
    create_database(dir.path(), bulk_layout(1));
    ASSERT_EQ(load_bulk(dir.path(), 0, records).exit_code, 0);
  }
  // Has to stay above 300, the highest slot the tests use as a genuine record.
  static constexpr std::uint32_t records = 400;
  TempDir dir;
};

// The whole collision case: a repair gave record A the number of the genuine
// record B; rebuild keeps B and names A; set-key on A makes check sound.
TEST_F(TvdbSurgery, SetKeyResolvesACollisionThatRebuildReported) {
  const RecordImage genuine = bulk_record(300);
  const Bytes data = read_file_bytes(dir.file("BULK.DAT"));
  const Bytes a_before(data.begin() + bulk_slot(100), data.begin() + bulk_slot(101));
  // The first 8 bytes are the number key. Slot 300 carries number 301, so slot 100 now reads 301
  // too, while the rest of A is unchanged.
  patch(dir.file("BULK.DAT"), bulk_slot(100), Bytes(genuine.begin(), genuine.begin() + 8));
  const std::string a = "@" + std::to_string(bulk_slot(100));
  ASSERT_EQ(run_tvdb(dir.path(), {"rebuild"}).exit_code, 1);
  ASSERT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 1);

  const auto before = database_files(dir.path());
  // The genuine record's number (which A carries already), another record's,
  // a letter, and a number too long are refused.
  for (const std::string& refused : {std::string("301"), std::string("5"), std::string("12x"), std::string("123456789")}) {
    const ProgramResult result = run_tvdb(dir.path(), {"set-key", "1", a, refused});
    EXPECT_EQ(result.exit_code, 1) << refused;
    EXPECT_FALSE(result.errors.empty());
  }
  EXPECT_TRUE(database_files(dir.path()) == before) << "a refused set-key changed a file";
  // A refusal must come before anything is logged; the first successful change is then entry 0, as
  // expected below.
  EXPECT_FALSE(file_exists(dir.file("tvdb-undo.log")));

  // The loaded numbers run from 1 to 400, so 9000 is free.
  const ProgramResult set = run_tvdb(dir.path(), {"set-key", "1", a, "9000"});
  ASSERT_EQ(set.exit_code, 0) << set.output << set.errors;
  EXPECT_NE(set.output.find("key \"     301\" -> \"    9000\""), std::string::npos) << set.output;
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_EQ(run_tvdb(dir.path(), {"show", "1", "9000"}).exit_code, 0);

  // The undo log holds A's bytes as they were before set-key.
  const Bytes log_bytes = read_file_bytes(dir.file("tvdb-undo.log"));
  const std::vector<std::string> log = lines_of(std::string(log_bytes.begin(), log_bytes.end()));
  // One change writes two lines: the entry with the old and new bytes, then the mark that it was
  // done.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(" entry 0 rewrite by set-key file 1 BULK.DAT " + a + " length 100 old "), std::string::npos)
      << log[0];
  EXPECT_NE(log[1].find(" done 0"), std::string::npos) << "marked done once the change succeeded: " << log[1];
  // The expected old bytes are A with the planted number 301, not A as it was loaded, because the
  // patch came before set-key.
  Bytes patched = a_before;
  std::copy(genuine.begin(), genuine.begin() + 8, patched.begin());
  static const char hex[] = "0123456789ABCDEF";
  std::string old_hex;
  // Two digits a byte, high half first: 0x5A gives hex[5] and hex[10], "5A". The 100 bytes of the
  // record make 200 digits.
  for (std::uint8_t b : patched) old_hex += std::string{hex[b >> 4], hex[b & 15]};
  const std::size_t old_at = log[0].find(" old ") + 5;
  EXPECT_EQ(log[0].substr(old_at, old_hex.size()), old_hex);
  EXPECT_EQ(log[0].substr(old_at + old_hex.size(), 5), " new ") << "the new bytes follow the old";
}

// Delete has to cope with a record that lacks one of its index entries as well as with one that
// has them all.
TEST_F(TvdbSurgery, DeleteRemovesTheRecordAndEveryEntryPointingAtIt) {
  // A sound record, and one left out of the number index by a collision.
  const RecordImage genuine = bulk_record(300);
  patch(dir.file("BULK.DAT"), bulk_slot(100), Bytes(genuine.begin(), genuine.begin() + 8));
  ASSERT_EQ(run_tvdb(dir.path(), {"rebuild"}).exit_code, 1);
  // Slot 100 has no entry in the number index after the rebuild; slot 7 has its full set.
  for (std::uint32_t slot : {100u, 7u}) {
    SCOPED_TRACE(slot);
    const ProgramResult deleted = run_tvdb(dir.path(), {"delete", "1", "@" + std::to_string(bulk_slot(slot))});
    ASSERT_EQ(deleted.exit_code, 0) << deleted.output << deleted.errors;
    EXPECT_NE(deleted.output.find("deleted; the old record is in tvdb-undo.log"), std::string::npos);
  }
  // Sound again without another rebuild: the collision went with slot 100, and no entry is left
  // pointing at either released slot.
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, records - 2);
  const Bytes log = read_file_bytes(dir.file("tvdb-undo.log"));
  // The log is added to from one run to the next, so both deletions are still in it.
  EXPECT_EQ(count_lines_with(std::string(log.begin(), log.end()), " delete file 1 BULK.DAT @"), 2);
  EXPECT_EQ(run_tvdb(dir.path(), {"delete", "1", "@" + std::to_string(bulk_slot(7))}).exit_code, 1)
      << "a released slot is no record";
}

}  // namespace
