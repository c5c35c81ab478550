// tvdb load: records in through the ISAM layer, the failing record reported
// with its number and status, nothing of it left behind.
#include <gtest/gtest.h>

#include "tests/tvdb/tvdb_harness.h"

namespace {

std::string image_text(const RecordImage& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), record.size());
}

class TvdbLoad : public ::testing::Test {
 protected:
  void SetUp() override { create_database(dir.path(), bulk_layout(1)); }
  TempDir dir;
};

TEST_F(TvdbLoad, FromStandardInputIntoASharedSet) {
  const ProgramResult result = run_tvdb(dir.path(), {"load", "1"}, bulk_records(0, 250));
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(result.output, "250 records added to file 1\n");
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, 250u);
  EXPECT_EQ(index_entries(dir.path(), bulk_code_index).size(), 250u);
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
}

TEST_F(TvdbLoad, DuplicateKeyStopsAtThatRecordWithStatusTwo) {
  std::string input = bulk_records(0, 40);
  RecordImage clash = bulk_record(1000);  // new number and name ...
  const RecordImage original = bulk_record(17);
  std::copy(original.begin() + 40, original.begin() + 46, clash.begin() + 40);  // ... but record 18's code
  input += image_text(clash) + bulk_records(40, 5);

  const ProgramResult result = run_tvdb(dir.path(), {"load", "1"}, input);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find("record 41 not added: status 2 ("), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("for file 4"), std::string::npos) << result.errors;
  EXPECT_EQ(result.output, "40 records added to file 1\n");

  // The two keys it had already gone into were taken out again, and its slot released.
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, 40u);
  EXPECT_EQ(read_header(dir.file("BULK.IDX"), 0).entry_count, 40u);
  EXPECT_EQ(read_header(dir.file("BULK.IDX"), 1).entry_count, 40u);
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

TEST_F(TvdbLoad, ShortLastRecordIsAnError) {
  const std::string input = bulk_records(0, 3).substr(0, 2 * bulk_record_length + 37);
  const ProgramResult result = run_tvdb(dir.path(), {"load", "1"}, input);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find("record 3: only 37 of 100 bytes"), std::string::npos) << result.errors;
  EXPECT_EQ(result.output, "2 records added to file 1\n");
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, 2u);
}

TEST_F(TvdbLoad, FilesThatCannotTakeRecords) {
  EXPECT_EQ(run_tvdb(dir.path(), {"load", "2"}, bulk_records(0, 1)).exit_code, 1) << "an index";
  EXPECT_EQ(run_tvdb(dir.path(), {"load", "9"}, bulk_records(0, 1)).exit_code, 1) << "not in the set";
  EXPECT_EQ(run_tvdb(dir.path(), {"load", "1", "missing.bin"}).exit_code, 1);
  std::remove(dir.file("BULKCODE.IDX").c_str());
  const ProgramResult unopened = run_tvdb(dir.path(), {"load", "1"}, bulk_records(0, 1));
  EXPECT_EQ(unopened.exit_code, 1);
  EXPECT_NE(unopened.errors.find("cannot open the set"), std::string::npos);
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, 0u);
}

}  // namespace
