// tvdb rebuild: indexes built again from the records, with their geometry
// kept, collisions reported and left out, and the old index intact when the
// rebuild is interrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace {

constexpr std::uint32_t rebuild_records = 2000;

class TvdbRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    create_database(dir.path(), bulk_layout(1));
    ASSERT_EQ(load_bulk(dir.path(), 0, rebuild_records).exit_code, 0);
  }
  TempDir dir;
};

TEST_F(TvdbRebuild, MendsADamagedTreeAndKeepsTheGeometry) {
  const FileHeader old_host = read_header(dir.file("BULK.IDX"), 0);
  const FileHeader old_member = read_header(dir.file("BULK.IDX"), 1);
  const auto names = index_entries(dir.path(), bulk_name_member);
  // Garbage over the middle of the file's nodes.
  patch(dir.file("BULK.IDX"), 512 * 7, Bytes(700, 0x5A));
  ASSERT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 1);

  const ProgramResult rebuilt = run_tvdb(dir.path(), {"rebuild", "1"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.output << rebuilt.errors;
  EXPECT_NE(rebuilt.output.find("BULK.IDX: rebuilt: key 2 2000 entries, key 3 2000 entries"), std::string::npos)
      << rebuilt.output;
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_TRUE(index_entries(dir.path(), bulk_name_member) == names);
  EXPECT_FALSE(file_exists(dir.file("BULK.IDX.new")));

  for (int k = 0; k < 2; ++k) {
    const FileHeader before = k == 0 ? old_host : old_member;
    const FileHeader after = read_header(dir.file("BULK.IDX"), k);
    EXPECT_EQ(after.node_length, before.node_length);
    EXPECT_EQ(after.extension_size, before.extension_size);
    EXPECT_EQ(after.file_mode, before.file_mode);
    EXPECT_EQ(after.key_length, before.key_length);
    EXPECT_EQ(after.key_type, before.key_type);
    EXPECT_EQ(after.duplicate_flag, before.duplicate_flag);
    EXPECT_EQ(after.member_count, before.member_count);
    EXPECT_EQ(after.leaf_key_limit, before.leaf_key_limit);
    EXPECT_EQ(after.leaf_byte_limit, before.leaf_byte_limit);
    EXPECT_EQ(after.branch_key_limit, before.branch_key_limit);
    EXPECT_EQ(after.branch_byte_limit, before.branch_byte_limit);
    EXPECT_EQ(after.entry_count, rebuild_records);
  }
  // Filled in key order, the new trees are smaller than the loaded ones.
  EXPECT_LT(read_file_bytes(dir.file("BULK.IDX")).size(), 512u * 7 + 700 + 512 * 200);
}

// The rebuilt trees go on taking keys through the engine: the codes and
// names of the later records fall between the rebuilt ones and split full
// leaves and their parents.
TEST_F(TvdbRebuild, RebuiltTreesTakeMoreRecordsAndStaySound) {
  ASSERT_EQ(run_tvdb(dir.path(), {"rebuild"}).exit_code, 0);
  const ProgramResult grown = load_bulk(dir.path(), rebuild_records, 2 * rebuild_records);
  ASSERT_EQ(grown.exit_code, 0) << grown.output << grown.errors;
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_EQ(read_header(dir.file("BULK.IDX"), 1).entry_count, 3 * rebuild_records);
  for (FileNumber key : {bulk_number_index, bulk_name_member, bulk_code_index})
    EXPECT_EQ(index_entries(dir.path(), key).size(), 3 * rebuild_records) << key;
}

TEST_F(TvdbRebuild, CollisionIsReportedWithBothOffsetsAndLeftOut) {
  // Record 1500 gets record 100's code behind the index's back.
  const RecordImage twin = bulk_record(100);
  patch(dir.file("BULK.DAT"), bulk_slot(1500) + 40, Bytes(twin.begin() + 40, twin.begin() + 46));
  const ProgramResult rebuilt = run_tvdb(dir.path(), {"rebuild"});
  EXPECT_EQ(rebuilt.exit_code, 1);
  const std::string pair = "offsets " + std::to_string(bulk_slot(100)) + " and " + std::to_string(bulk_slot(1500));
  EXPECT_EQ(count_lines_with(rebuilt.output, pair), 1) << rebuilt.output;
  EXPECT_EQ(read_header(dir.file("BULKCODE.IDX")).entry_count, rebuild_records - 1);
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, rebuild_records) << "no record leaves the data file";

  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 1);
  const std::vector<std::string> lines = lines_of(checked.output);
  ASSERT_EQ(lines.size(), 2u) << checked.output;
  EXPECT_EQ(lines[0], "BULKCODE.IDX: key 4: records at offsets " + std::to_string(bulk_slot(100)) + " and " +
                          std::to_string(bulk_slot(1500)) + " both carry \"C" +
                          std::string(twin.begin() + 41, twin.begin() + 46) +
                          "\", but the index allows no duplicates; the index holds offset " +
                          std::to_string(bulk_slot(100)));
}

// A repair gave the record at the lower offset (A) the number of a genuine
// record further on (B). B's entry is untouched in the old index, so B is the
// one to keep; A is reported with the commands that resolve it.
TEST_F(TvdbRebuild, CollisionKeepsTheRecordTheOldIndexPointsTo) {
  const RecordImage genuine = bulk_record(1500);
  patch(dir.file("BULK.DAT"), bulk_slot(100), Bytes(genuine.begin(), genuine.begin() + 8));
  const std::string a = std::to_string(bulk_slot(100)), b = std::to_string(bulk_slot(1500));

  // Beside the commands, every clue of the old index: A's entry still holds
  // A's real number, the one set-key should give it back.
  const RecordImage a_record = bulk_record(100);
  const std::string a_number(a_record.begin(), a_record.begin() + 8);
  const std::string number_clues[] = {"old index:     the entry of offset " + a + " holds \"" + a_number + "\"",
                                      "old index:     the entry of offset " + b + " holds \"" +
                                          std::string(genuine.begin(), genuine.begin() + 8) + "\""};
  for (const char* command : {"repair", "rebuild"}) {
    SCOPED_TRACE(command);
    TempDir copy;
    for (const auto& [name, bytes] : directory_snapshot(dir.path())) write_file_bytes(copy.file(name), bytes);
    const ProgramResult run = run_tvdb(copy.path(), {command});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(count_lines_with(run.output, "offsets " + b + " and " + a + " both carry"), 1) << run.output;
    for (const std::string& clue : number_clues) EXPECT_EQ(count_lines_with(run.output, clue), 1) << clue << "\n" << run.output;
  }

  const ProgramResult rebuilt = run_tvdb(dir.path(), {"rebuild"});
  EXPECT_EQ(rebuilt.exit_code, 1);
  EXPECT_EQ(count_lines_with(rebuilt.output, "offsets " + b + " and " + a + " both carry"), 1) << rebuilt.output;
  for (const std::string& command : {"tvdb show 1 @" + a, "tvdb set-key 1 @" + a + " NEWKEY", "tvdb delete 1 @" + a})
    EXPECT_EQ(count_lines_with(rebuilt.output, command), 1) << command << "\n" << rebuilt.output;
  const std::vector<std::string> numbers = index_entries(dir.path(), bulk_number_index);
  const std::string number(genuine.begin(), genuine.begin() + 8);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), number + "|" + b), 1) << "B stays in the index";
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), number + "|" + a), 0);
}

TEST_F(TvdbRebuild, InterruptedRebuildLeavesTheOldIndexInPlace) {
  const auto before = directory_snapshot(dir.path());
  for (const char* kill_after : {"0", "1500", "4500"}) {
    SCOPED_TRACE(kill_after);
    set_environment("TVDB_TEST_KILL_AFTER_KEYS", kill_after);
    const ProgramResult killed = run_tvdb(dir.path(), {"rebuild"});
    set_environment("TVDB_TEST_KILL_AFTER_KEYS", nullptr);
    EXPECT_TRUE(ended_abruptly(killed));
    for (const auto& [name, bytes] : before) EXPECT_EQ(read_file_bytes(dir.file(name)), bytes) << name;
    // The half-built files are all that check finds.
    const ProgramResult checked = run_tvdb(dir.path(), {"check"});
    EXPECT_EQ(checked.exit_code, 1);
    const std::vector<std::string> lines = lines_of(checked.output);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      EXPECT_NE(lines[i].find(".IDX.new: file: left behind by an interrupted rebuild"), std::string::npos) << lines[i];
  }
  // A later rebuild replaces what the killed one left behind.
  EXPECT_EQ(run_tvdb(dir.path(), {"rebuild"}).exit_code, 0);
  EXPECT_FALSE(file_exists(dir.file("BULK.IDX.new")));
  EXPECT_FALSE(file_exists(dir.file("BULKCODE.IDX.new")));
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
}

TEST(TvdbRebuildSample, SampleKeepsEveryEntry) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  std::vector<std::vector<std::string>> entries;
  for (FileNumber key : {2, 3, 6, 7, 9, 13}) entries.push_back(index_entries(dir.path(), key));
  const ProgramResult rebuilt = run_tvdb(dir.path(), {"rebuild"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.output << rebuilt.errors;
  std::size_t i = 0;
  for (FileNumber key : {2, 3, 6, 7, 9, 13}) EXPECT_TRUE(index_entries(dir.path(), key) == entries[i++]) << key;
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
  EXPECT_EQ(run_tvdb(dir.path(), {"rebuild", "12"}).exit_code, 0);
  EXPECT_EQ(run_tvdb(dir.path(), {"rebuild", "4"}).exit_code, 1) << "not a data file";
}

}  // namespace
