// A large load through tvdb: three indexes, one with duplicates, checked
// sound, rebuilt to the same entries, checked sound again.
#include <gtest/gtest.h>

#include "tests/tvdb/tvdb_harness.h"

#ifndef TV_BULK_RECORDS
// Takes effect only when the build defines no count of its own, so a longer or shorter run needs
// no edit here.
#define TV_BULK_RECORDS 100000
#endif

namespace {

TEST(TvdbBulk, LoadChecksSoundAndRebuildGivesTheSameEntries) {
  constexpr std::uint32_t count = TV_BULK_RECORDS;
  TempDir dir;
  create_database(dir.path(), bulk_layout());
  const ProgramResult loaded = load_bulk(dir.path(), 0, count);
  ASSERT_EQ(loaded.exit_code, 0) << loaded.output << loaded.errors;
  EXPECT_NE(loaded.output.find(std::to_string(count) + " records added"), std::string::npos) << loaded.output;
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, count);
  EXPECT_EQ(read_header(dir.file("BULK.IDX"), 1).entry_count, count);

  // Checked before the rebuild, which writes the indexes anew and could hide a fault the load left
  // in them.
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  // A sound database gives the summary line alone; each finding would add a line.
  EXPECT_EQ(lines_of(checked.output).size(), 1u) << checked.output;
  EXPECT_NE(checked.output.find(std::to_string(count) + " active records: sound"), std::string::npos);

  const FileNumber keys[] = {bulk_number_index, bulk_name_member, bulk_code_index};
  std::vector<std::vector<std::string>> loaded_entries;
  // Read now, because the rebuild replaces what these lists are compared with.
  for (FileNumber key : keys) loaded_entries.push_back(index_entries(dir.path(), key));
  // Keeps two equally empty or short lists of the name key from passing as a match below.
  ASSERT_EQ(loaded_entries[1].size(), count);

  const ProgramResult rebuilt = run_tvdb(dir.path(), {"rebuild"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.output << rebuilt.errors;
  // Position k pairs a key with its list, and the comparison covers the entries' order too.
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_TRUE(index_entries(dir.path(), keys[k]) == loaded_entries[k]) << "key " << keys[k];
  const ProgramResult rechecked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(rechecked.exit_code, 0) << rechecked.output;
}

}  // namespace
