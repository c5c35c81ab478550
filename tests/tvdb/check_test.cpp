// tvdb check on damaged databases: each planted fault is reported on one
// line naming its file and place, the exit code is 1, and no file changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "isam/isam.h"
#include "platform/os_files.h"
#include "tests/support/other_program.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace {

constexpr std::uint32_t check_records = 3000;

class TvdbCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    create_database(dir.path(), bulk_layout(1));
    ASSERT_EQ(load_bulk(dir.path(), 0, check_records).exit_code, 0);
    // Release slots 10, 20 and 30: the chain runs 30 -> 20 -> 10.
    ASSERT_NO_FATAL_FAILURE(delete_bulk_records(dir.path(), {10, 20, 30}));
  }

  ProgramResult check_unchanged() {
    const auto before = directory_snapshot(dir.path());
    ProgramResult result = run_tvdb(dir.path(), {"check"});
    EXPECT_TRUE(directory_snapshot(dir.path()) == before) << "check changed a file";
    return result;
  }

  TempDir dir;
};

TEST_F(TvdbCheck, SoundDatabaseWithReleasedSlots) {
  const ProgramResult result = check_unchanged();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "check: 2 data files, 3 keys, 2997 active records: sound\n");
}

struct CheckFault {
  const char* name;
  std::function<void(const TempDir&)> plant;
  const char* file;     // the file the finding names
  std::string place;    // the offset or key it names
  std::string words;    // part of what it says
};

TEST_F(TvdbCheck, EachFaultIsReportedOnceByFileAndPlace) {
  const std::vector<CheckFault> faults = {
      {"index entry pointing at another record",
       [](const TempDir& d) {
         const std::size_t leaf = first_leaf(d.file("BULKCODE.IDX"));
         const Bytes file = read_file_bytes(d.file("BULKCODE.IDX"));
         // Entry 1's record offset becomes entry 2's: (4-byte offset, 6-byte key) entries.
         patch(d.file("BULKCODE.IDX"), leaf + 14, Bytes(file.begin() + leaf + 24, file.begin() + leaf + 28));
       },
       "BULKCODE.IDX", "key 4 offset", "is in the index for offset"},
      {"released-slot link off a slot boundary",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(20) + 1, u32(bulk_slot(10) + 3)); },
       "BULK.DAT", "offset " + std::to_string(bulk_slot(20)), "not on a slot boundary; 1 released slot is not"},
      {"released-slot chain that loops",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(10) + 1, u32(bulk_slot(30))); },
       "BULK.DAT", "offset " + std::to_string(bulk_slot(10)), "the chain loops"},
      {"chain head naming an active record",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), 24, u32(bulk_slot(11))); },
       "BULK.DAT", "header", "an active record"},
      {"record's key field changed",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(500) + 2, to_bytes("999999")); },
       "BULK.IDX", "key 2 offset " + std::to_string(bulk_slot(500)), "is not in the index; its entry holds"},
      {"two records with one code in an index without duplicates",
       [](const TempDir& d) {
         const RecordImage twin = bulk_record(100);
         patch(d.file("BULK.DAT"), bulk_slot(1500) + 40, Bytes(twin.begin() + 40, twin.begin() + 46));
       },
       "BULKCODE.IDX", "key 4", "records at offsets " + std::to_string(bulk_slot(100)) + " and " +
           std::to_string(bulk_slot(1500)) + " both carry"},
      {"half-built index left by an interrupted rebuild",
       [](const TempDir& d) { write_file_bytes(d.file("BULK.IDX.new"), Bytes(512, 0)); },
       "BULK.IDX.new", "file", "interrupted rebuild"},
      {"entry count off by one",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), 20, u32(check_records - 2)); },
       "BULK.DAT", "header", "entry count is 2998, but 2997"},
  };
  for (const CheckFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempDir copy;
    for (const auto& [name, bytes] : directory_snapshot(dir.path())) write_file_bytes(copy.file(name), bytes);
    fault.plant(copy);
    const auto before = directory_snapshot(copy.path());
    const ProgramResult result = run_tvdb(copy.path(), {"check"});
    EXPECT_TRUE(directory_snapshot(copy.path()) == before) << "check changed a file";
    EXPECT_EQ(result.exit_code, 1);
    const std::vector<std::string> lines = lines_of(result.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("check: ", 0), 0u) << "summary last";
    const std::string expected_prefix = std::string(fault.file) + ": " + fault.place;
    int findings = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      ++findings;
      EXPECT_EQ(lines[i].rfind(expected_prefix, 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find(fault.words), std::string::npos) << lines[i];
    }
    EXPECT_EQ(findings, 1) << result.output;
  }
}

TEST_F(TvdbCheck, DamagedTreeIsReportedAndItsEntriesAreNotWalked) {
  const std::size_t leaf = first_leaf(dir.file("BULK.IDX"));
  patch(dir.file("BULK.IDX"), leaf + 8, {0xFF, 0x7F});  // key_count far beyond the node
  const ProgramResult result = check_unchanged();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_GE(count_lines_with(result.output, "BULK.IDX: key 2 node"), 1) << result.output;
  EXPECT_EQ(count_lines_with(result.output, "key 3"), 0) << "the other member is sound";
}

// A register stopped in a split leaves a leaf that its left neighbour links to
// but the root has no entry for: one finding that says so, the entries still
// compared with the records, and a rebuild completes the split.
// The root of the code index loses its entry for the first leaf, and the
// second leaf's entry names the first: what a register stopped in the split
// of the first leaf leaves behind. `right` is the leaf without an entry.
void plant_interrupted_split(const std::string& index, std::uint32_t& right) {
  Bytes file = read_file_bytes(index);
  const std::uint32_t root = get_u32(file.data() + 40);
  ASSERT_EQ(file[root + 12], 0) << "the root is interior";
  const int entry_size = 4 + 6;
  std::uint8_t* area = file.data() + root + 14;
  const std::uint32_t left = get_u32(area);
  right = get_u32(area + entry_size);
  ASSERT_EQ(get_u32(file.data() + left), right) << "the first leaf links to the second";
  const std::uint16_t used = get_u16(file.data() + root + 10);
  std::copy(area + entry_size, area + used, area);
  put_u32(area, left);
  put_i16(file.data() + root + 8, static_cast<std::int16_t>(get_i16(file.data() + root + 8) - 1));
  put_u16(file.data() + root + 10, static_cast<std::uint16_t>(used - entry_size));
  write_file_bytes(index, file);
}

TEST_F(TvdbCheck, InterruptedSplitIsOneFindingAndARebuildCompletesIt) {
  std::uint32_t right = 0;
  ASSERT_NO_FATAL_FAILURE(plant_interrupted_split(dir.file("BULKCODE.IDX"), right));

  const ProgramResult result = check_unchanged();
  EXPECT_EQ(result.exit_code, 1);
  const std::vector<std::string> lines = lines_of(result.output);
  ASSERT_EQ(lines.size(), 2u) << result.output;
  EXPECT_EQ(lines[0].rfind("BULKCODE.IDX: key 4 node " + std::to_string(right), 0), 0u) << lines[0];
  for (const char* words : {"incomplete split", "searches are unaffected", "tvdb rebuild"})
    EXPECT_NE(lines[0].find(words), std::string::npos) << lines[0];

  const ProgramResult rebuilt = run_tvdb(dir.path(), {"rebuild"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.output << rebuilt.errors;
  const ProgramResult rechecked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(rechecked.exit_code, 0) << rechecked.output;
}

// The check answers most records' searches from its walk of the entries
// and asks the engine only where the walk cannot answer. On every fault that
// touches entries, records or the tree, the report must be the one that a
// search by the engine for every record gives, line for line.
TEST(TvdbCheckPaths, WalkAnswersGiveTheReportOfEngineSearches) {
  TempDir start;
  DatabaseLayout layout = bulk_layout(1);
  layout.data_files[1].indexes[0].members[0].null_key_flag = 1;  // a name of spaces is not indexed
  create_database(start.path(), layout);
  ASSERT_EQ(load_bulk(start.path(), 0, 1000).exit_code, 0);  // some twenty leaves per index
  ASSERT_NO_FATAL_FAILURE(delete_bulk_records(start.path(), {10, 20, 30}));
  // Patches of entry n (from 1) of the first leaf of the code index: a
  // 4-byte record offset, then the 6-byte code.
  const auto code_entry = [](const TempDir& d, int n) {
    return first_leaf(d.file("BULKCODE.IDX")) + 14 + static_cast<std::size_t>(n - 1) * 10;
  };
  const auto code_of = [](std::uint32_t n) {
    const RecordImage record = bulk_record(n);
    return Bytes(record.begin() + 40, record.begin() + 46);
  };
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> plant;
  };
  const std::vector<Case> cases = {
      {"sound", [](const TempDir&) {}},
      {"an entry pointing at another record",
       [&](const TempDir& d) { patch(d.file("BULKCODE.IDX"), code_entry(d, 1), u32(bulk_slot(2))); }},
      {"an entry pointing at a released slot",
       [&](const TempDir& d) { patch(d.file("BULKCODE.IDX"), code_entry(d, 3), u32(bulk_slot(20))); }},
      {"an entry pointing off the slots",
       [&](const TempDir& d) { patch(d.file("BULKCODE.IDX"), code_entry(d, 3), u32(bulk_slot(5) + 7)); }},
      {"an entry with record offset 0 cuts the walk short",
       [&](const TempDir& d) { patch(d.file("BULKCODE.IDX"), code_entry(d, 4), u32(0)); }},
      {"a record whose code changed",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(500) + 40, to_bytes("QQQQQQ")); }},
      {"a record that took the code of a record the index holds",
       [&](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(850) + 40, code_of(100)); }},
      {"three records with one code",
       [&](const TempDir& d) {
         patch(d.file("BULK.DAT"), bulk_slot(850) + 40, code_of(100));
         patch(d.file("BULK.DAT"), bulk_slot(950) + 40, code_of(100));
       }},
      {"two records with a code the index does not hold",
       [](const TempDir& d) {
         patch(d.file("BULK.DAT"), bulk_slot(600) + 40, to_bytes("ZZZZZZ"));
         patch(d.file("BULK.DAT"), bulk_slot(601) + 40, to_bytes("ZZZZZZ"));
       }},
      {"an entry that took the code of the entry after it",
       [&](const TempDir& d) {
         const Bytes file = read_file_bytes(d.file("BULKCODE.IDX"));
         const std::size_t second = code_entry(d, 2);
         patch(d.file("BULKCODE.IDX"), code_entry(d, 1) + 4, Bytes(file.begin() + static_cast<std::ptrdiff_t>(second) + 4,
                                                                    file.begin() + static_cast<std::ptrdiff_t>(second) + 10));
       }},
      {"a record whose name became spaces, a null key",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(700) + 10, Bytes(20, ' ')); }},
      {"a record whose number changed",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(800) + 2, to_bytes("999999")); }},
      {"an interrupted split",
       [](const TempDir& d) {
         std::uint32_t right = 0;
         plant_interrupted_split(d.file("BULKCODE.IDX"), right);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir copy;
    for (const auto& [name, bytes] : directory_snapshot(start.path())) write_file_bytes(copy.file(name), bytes);
    ASSERT_NO_FATAL_FAILURE(c.plant(copy));
    const ProgramResult walked = run_tvdb(copy.path(), {"check"});
    set_environment("TVDB_TEST_CHECK_ENGINE_FINDS", "1");
    const ProgramResult searched = run_tvdb(copy.path(), {"check"});
    set_environment("TVDB_TEST_CHECK_ENGINE_FINDS", nullptr);
    EXPECT_EQ(walked.exit_code, std::string(c.name) == "sound" ? 0 : 1) << walked.output;
    EXPECT_EQ(walked.exit_code, searched.exit_code);
    EXPECT_EQ(walked.output, searched.output);
  }
}

TEST(TvdbCheckSample, SampleDatabaseIsSound) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const ProgramResult result = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(lines_of(result.output).size(), 1u) << result.output;
}

// Exit code 3, not 1: the database could not be looked at, which says
// nothing about damage. Each file concerned is named with the reason.
TEST(TvdbCheckSample, FilesThatCannotBeLookedAtAreToldApartFromDamage) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    const char* line;  // the line that names the file and the reason
  };
  const std::vector<Case> cases = {
      {"no parameter file", [](const TempDir& d) { std::remove(d.file("ZK$.P").c_str()); },
       "ZK$.P: cannot be checked: is missing"},
      {"a missing index file", [](const TempDir& d) { std::remove(d.file("VENDOR.IDX").c_str()); },
       "VENDOR.IDX: missing: tvdb repair 12 makes it anew"},
      {"a data file that is a directory",
       [](const TempDir& d) {
         std::remove(d.file("OPERATOR.DAT").c_str());
         std::filesystem::create_directory(d.file("OPERATOR.DAT"));
       },
       "OPERATOR.DAT: cannot be checked: is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(write_sample_database(dir.path()), "");
    c.prepare(dir);
    const ProgramResult result = run_tvdb(dir.path(), {"check"});
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_EQ(count_lines_with(result.output, c.line), 1) << result.output;
    EXPECT_EQ(count_lines_with(result.output, "cannot be opened"), 0) << result.output;
  }
}

TEST(TvdbCheckSample, FileHeldExclusivelyByAnotherProgramIsNotDamage) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  // Another program holds the Customer file as a single register does.
  OtherProgram holder;
  ASSERT_GE(holder.open(dir.file("CUSTOMER.DAT"), ShareMode::exclusive), 0);
  const ProgramResult held = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(held.exit_code, 3) << held.output;
  EXPECT_EQ(count_lines_with(held.output, "CUSTOMER.DAT: cannot be checked: is in use by another program"), 1)
      << held.output;
  holder.finish();
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0) << "free again once the holder has gone";
}

}  // namespace
