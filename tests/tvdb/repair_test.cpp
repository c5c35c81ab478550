// tvdb repair on damaged data files: afterwards check finds the database
// sound, every whole active record is still there byte for byte, the file as
// it was is kept as NAME.bak, and a repair cut off at any point and run
// again ends exactly where an uninterrupted one does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>

#include "isam/isam.h"
#include "tests/tvdb/tvdb_harness.h"

namespace {

constexpr std::uint32_t repair_records = 300;
const char* const bulk_data_name = "BULK.DAT";

std::uint32_t last_used_byte(const Bytes& file) { return get_u32(file.data() + 28); }
std::uint32_t physical_end(const Bytes& file) { return get_u32(file.data() + 32); }

// The active records of a data file that are whole, by offset: those of the
// slots up to the header's used end and `more` slots past it.
std::map<std::uint32_t, Bytes> whole_active_records(const Bytes& file, std::size_t more = 0) {
  std::map<std::uint32_t, Bytes> active;
  const std::size_t end = std::min<std::size_t>(file.size(), last_used_byte(file) + 1 + more * bulk_record_length);
  for (std::size_t at = bulk_slot(0); at + bulk_record_length <= end; at += bulk_record_length)
    if (file[at] != 0xFF)
      active.emplace(static_cast<std::uint32_t>(at),
                     Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + bulk_record_length)));
  return active;
}

struct Damage {
  const char* name;
  std::function<void(const TempDir&)> plant;
  bool check_sees_it = true;  // check finds damage before the repair
  std::size_t taken_in = 0;   // slots past the used end that hold a record to keep
  std::vector<std::string> options = {};
  int exit_code = 0;          // 4: records the old index names are lost
  bool writes = true;         // the repair writes something that a kill can cut off
};

void append(const std::string& path, const Bytes& more) {
  Bytes bytes = read_file_bytes(path);
  bytes.insert(bytes.end(), more.begin(), more.end());
  write_file_bytes(path, bytes);
}

// Writes `record` into the first slot past the used end, as an add whose
// header write was lost leaves it, inside the area the file layer filled with 0xFF.
void write_past_used_end(const std::string& path, const RecordImage& record) {
  const Bytes bytes = read_file_bytes(path);
  const std::uint32_t at = last_used_byte(bytes) + 1;
  ASSERT_LE(at + bulk_record_length, physical_end(bytes) + 1) << "the fixture has room past the used end";
  patch(path, at, Bytes(record.begin(), record.end()));
}

class TvdbRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    create_database(dir.path(), bulk_layout(1));
    ASSERT_EQ(load_bulk(dir.path(), 0, repair_records).exit_code, 0);
    // Released slots 10, 20 and 30: the chain runs 30 -> 20 -> 10.
    ASSERT_NO_FATAL_FAILURE(delete_bulk_records(dir.path(), {10, 20, 30}));
  }

  static std::vector<Damage> damages() {
    const auto file = [](const TempDir& d) { return d.file(bulk_data_name); };
    return {
        {"truncated in the middle of a record",
         [=](const TempDir& d) {
           Bytes bytes = read_file_bytes(file(d));
           bytes.resize(bulk_slot(250) + 37);
           write_file_bytes(file(d), bytes);
         },
         true, 0, {}, 4},
        {"wrong record count", [=](const TempDir& d) { patch(file(d), 20, u32(repair_records + 5)); }},
        {"chain link off a slot boundary", [=](const TempDir& d) { patch(file(d), bulk_slot(20) + 1, u32(bulk_slot(10) + 3)); }},
        {"chain that loops", [=](const TempDir& d) { patch(file(d), bulk_slot(10) + 1, u32(bulk_slot(30))); }},
        {"released slot missing from the chain",
         [=](const TempDir& d) {
           // Slot 40 released behind the chain's back (as a kill between the
           // mark and the header write leaves it).
           patch(file(d), bulk_slot(40), {0xFF, 0, 0, 0, 0});
           patch(file(d), 20, u32(repair_records - 4));
         },
         true, 0, {}, 4},
        {"half-built index of an interrupted rebuild",
         [](const TempDir& d) { write_file_bytes(d.file("BULK.IDX.new"), Bytes(512, 0)); }, true, 0, {}, 0, false},
        {"data-file header that is no data file's, with a stale update mark",
         [=](const TempDir& d) { patch(file(d), 0, {0, 0}); patch(file(d), 16, {0xFF}); }},
        {"index files missing or with broken headers",
         [](const TempDir& d) {
           std::remove(d.file("BULKCODE.IDX").c_str());
           patch(d.file("BULK.IDX"), 64 + 58, {0x07, 0});  // member 1's key length
         }},
        // Past the physical end nothing is a record, whatever its first byte.
        {"garbage past the physical end", [=](const TempDir& d) { append(file(d), garbage(2500, 12345)); }, false, 0, {}, 0,
         false},
        {"zeros past the physical end", [=](const TempDir& d) { append(file(d), Bytes(4096, 0)); }, false, 0, {}, 0,
         false},
        // Past the used end a record that no index entry proves is set aside, not taken in.
        {"a record past the used end that no index holds",
         [=](const TempDir& d) { write_past_used_end(file(d), bulk_record(repair_records + 1)); }},
        {"a copy of an active record past the used end",
         [=](const TempDir& d) { write_past_used_end(file(d), bulk_record(5)); }},
        {"a marker of an earlier failed repair beside an old backup",
         [=](const TempDir& d) {
           write_file_text(d.file("BULK.DAT.bak"), "an older copy");
           write_file_text(d.file("BULK.DAT.repairing"), "\n");
           patch(file(d), 20, u32(repair_records + 5));
         },
         true, 0, {"--force"}},
    };
  }

  TempDir dir;
};

TEST_F(TvdbRepair, EveryDamageEndsSoundWithTheWholeRecordsKept) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.name);
    TempDir copy;
    copy_directory(dir.path(), copy);
    damage.plant(copy);
    const Bytes damaged = read_file_bytes(copy.file(bulk_data_name));
    const auto before = directory_snapshot(copy.path());
    EXPECT_EQ(run_tvdb(copy.path(), {"check"}).exit_code != 0, damage.check_sees_it);

    std::vector<std::string> args = {"repair"};
    args.insert(args.end(), damage.options.begin(), damage.options.end());
    const ProgramResult repaired = run_tvdb(copy.path(), args);
    ASSERT_EQ(repaired.exit_code, damage.exit_code) << repaired.output << repaired.errors;
    if (!damage.check_sees_it) {
      EXPECT_TRUE(directory_snapshot(copy.path()) == before) << "what check calls sound is left as it is\n"
                                                              << repaired.output;
    }
    const ProgramResult checked = run_tvdb(copy.path(), {"check"});
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    const Bytes after = read_file_bytes(copy.file(bulk_data_name));
    EXPECT_TRUE(whole_active_records(after) == whole_active_records(damaged, damage.taken_in))
        << "the active records are not exactly the whole ones before\n" << repaired.output;
    if (after != damaged) {
      EXPECT_EQ(read_file_bytes(copy.file("BULK.DAT.bak")), damaged);
    }
    EXPECT_FALSE(file_exists(copy.file("BULK.IDX.new")));
    EXPECT_FALSE(file_exists(copy.file("BULK.DAT.repairing")));
  }
}

TEST_F(TvdbRepair, CutOffAtAnyPointAndRunAgainGivesTheSameResult) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.name);
    TempDir whole;
    copy_directory(dir.path(), whole);
    damage.plant(whole);
    TempDir start;
    copy_directory(whole.path(), start);
    std::vector<std::string> args = {"repair"};
    args.insert(args.end(), damage.options.begin(), damage.options.end());
    ASSERT_EQ(run_tvdb(whole.path(), args).exit_code, damage.exit_code);
    const auto expected = database_files(whole.path());

    // Cut off after 0, 1, 2 ... writes to the data file, then during the
    // index rebuild, until a run is no longer cut off.
    struct Cut {
      const char* variable;
      int after;
    };
    std::vector<Cut> cuts;
    for (int n = 0; n < 6; ++n) cuts.push_back({"TVDB_TEST_KILL_AFTER_WRITES", n});
    cuts.push_back({"TVDB_TEST_KILL_AFTER_KEYS", 100});
    int cut_off = 0;
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(cut.variable) + "=" + std::to_string(cut.after));
      TempDir run;
      copy_directory(start.path(), run);
      set_environment(cut.variable, std::to_string(cut.after).c_str());
      const ProgramResult killed = run_tvdb(run.path(), args);
      set_environment(cut.variable, nullptr);
      cut_off += ended_abruptly(killed);
      const ProgramResult again = run_tvdb(run.path(), args);
      // A run cut off leaves its loss to the next one to report; a run that
      // was not cut off reported it itself.
      if (ended_abruptly(killed)) {
        ASSERT_EQ(again.exit_code, damage.exit_code) << killed.output << again.output << again.errors;
        if (damage.exit_code == 4) {
          EXPECT_NE(again.output.find(" lost, listed in tvdb-lost-1.txt"), std::string::npos) << again.output;
        }
      } else {
        ASSERT_EQ(killed.exit_code, damage.exit_code) << killed.output << killed.errors;
        ASSERT_EQ(again.exit_code, 0) << again.output << again.errors;
      }
      EXPECT_TRUE(database_files(run.path()) == expected) << killed.output << again.output;
    }
    EXPECT_GE(cut_off, damage.writes ? 1 : 0);
  }
}

// The header's record length is the one in force; when it differs from the
// parameter file's, repair cannot tell which one is damaged and asks.
TEST_F(TvdbRepair, ARecordLengthOtherThanTheParameterFilesIsLeftToTheTechnician) {
  patch(dir.file(bulk_data_name), 4, {50, 0});
  const auto before = directory_snapshot(dir.path());
  const ProgramResult refused = run_tvdb(dir.path(), {"repair", "1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.errors.find("record length 50 is not the parameter file's 100"), std::string::npos) << refused.errors;
  EXPECT_TRUE(directory_snapshot(dir.path()) == before) << "nothing changes";

  ASSERT_EQ(run_tvdb(dir.path(), {"repair", "--trust-parameter-file", "1"}).exit_code, 0);
  EXPECT_EQ(read_header(dir.file(bulk_data_name)).record_length, bulk_record_length);
  EXPECT_EQ(read_header(dir.file(bulk_data_name)).entry_count, repair_records - 3);
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
}

TEST_F(TvdbRepair, LeavesASoundDataFileAsItIs) {
  const Bytes before = read_file_bytes(dir.file(bulk_data_name));
  const ProgramResult repaired = run_tvdb(dir.path(), {"repair"});
  ASSERT_EQ(repaired.exit_code, 0) << repaired.output << repaired.errors;
  EXPECT_NE(repaired.output.find("BULK.DAT: record space sound"), std::string::npos) << repaired.output;
  EXPECT_EQ(read_file_bytes(dir.file(bulk_data_name)), before) << "the released-slot chain 30 -> 20 -> 10 is kept";
  EXPECT_FALSE(file_exists(dir.file("BULK.DAT.bak")));
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
}

// An existing NAME.bak is refused, also when a NAME.repairing that an
// earlier failed run left says a repair is under way: that backup is of
// another state of the file, and the marker is not taken for this run's.
TEST_F(TvdbRepair, KeepsAnOlderBackupUnlessForced) {
  for (const bool stale_marker : {false, true}) {
    SCOPED_TRACE(stale_marker ? "with a stale marker" : "without a marker");
    TempDir copy;
    copy_directory(dir.path(), copy);
    patch(copy.file(bulk_data_name), 20, u32(1));
    write_file_text(copy.file("BULK.DAT.bak"), "an older copy");
    const auto before = directory_snapshot(copy.path());
    if (stale_marker) write_file_text(copy.file("BULK.DAT.repairing"), "\n");
    const ProgramResult refused = run_tvdb(copy.path(), {"repair"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.errors.find("BULK.DAT.bak exists"), std::string::npos) << refused.errors;
    EXPECT_TRUE(directory_snapshot(copy.path()) == before) << "nothing changes, and a stale marker is gone";

    const Bytes damaged = read_file_bytes(copy.file(bulk_data_name));
    ASSERT_EQ(run_tvdb(copy.path(), {"repair", "--force", "1"}).exit_code, 0);
    EXPECT_EQ(read_file_bytes(copy.file("BULK.DAT.bak")), damaged);
    EXPECT_EQ(run_tvdb(copy.path(), {"check"}).exit_code, 0);
    // A sound file is not copied again.
    const ProgramResult sound = run_tvdb(copy.path(), {"repair", "1"});
    EXPECT_EQ(sound.exit_code, 0);
    EXPECT_NE(sound.output.find("BULK.DAT: record space sound"), std::string::npos) << sound.output;
  }
}

}  // namespace
