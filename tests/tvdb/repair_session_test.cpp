// The technician's session (check, repair, rebuild, check) on damaged copies
// of the sample's Inventory file: every session ends with check sound, an
// exit code that tells a script whether records were lost, and a loss list
// that names exactly the keys the old index held for records that are gone;
// nothing the old index does not prove is taken in, and every slot set aside
// is in tvdb-unproven-1.raw byte for byte. A repair cut off and run again
// still reports the loss. And the other way round: on a database that check
// calls sound, repair changes no byte of any file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "tests/support/other_program.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/common/quoted_bytes.h"
#include "tools/sampledb/sample_database.h"

namespace {

constexpr FileNumber inventory = 1;
constexpr FileNumber item_number_key = 2;
constexpr std::size_t slot_length = 512;  // the sample's Inventory records
const char* const sample_data_name = "INVENT.DAT";

std::uint32_t used_end(const Bytes& file) { return get_u32(file.data() + 28) + 1; }

// The primary key entries of the sample's Inventory index, by offset.
std::map<RecordOffset, std::string> item_numbers(const std::string& dir) {
  std::map<RecordOffset, std::string> keys;
  for (const std::string& entry : index_entries(dir, item_number_key)) {
    const std::size_t bar = entry.rfind('|');
    keys[static_cast<RecordOffset>(std::stoul(entry.substr(bar + 1)))] = entry.substr(0, bar);
  }
  return keys;
}

// A key as tvdb prints it: in double quotes, bytes other than printable ASCII
// (and the quote and backslash) as \xNN.
std::string shown(const std::string& key) {
  return quoted_bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

// The loss list as (offset, key) pairs, checking that every line has the
// five tab-separated fields.
std::map<RecordOffset, std::string> loss_list(const std::string& dir) {
  std::map<RecordOffset, std::string> lost;
  const Bytes bytes = read_file_bytes(dir + "/tvdb-lost-1.txt");
  for (const std::string& line : lines_of(std::string(bytes.begin(), bytes.end()))) {
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    EXPECT_EQ(fields.size(), 5u) << line;
    if (fields.size() != 5) continue;
    EXPECT_EQ(fields[0], "1") << line;
    EXPECT_EQ(fields[3], std::to_string(item_number_key)) << line;
    lost[static_cast<RecordOffset>(std::stoul(fields[2]))] = fields[1];
  }
  return lost;
}

void set_used_end(const std::string& path, std::int32_t last_used_byte) {
  Bytes bytes = read_file_bytes(path);
  put_u32(bytes.data() + 28, static_cast<std::uint32_t>(last_used_byte));
  write_file_bytes(path, bytes);
}

void cut(const std::string& path, std::size_t length) {
  Bytes bytes = read_file_bytes(path);
  bytes.resize(length);
  write_file_bytes(path, bytes);
}

struct SessionCase {
  const char* name;
  std::function<void(const TempDir&)> plant;
  // Offsets of the sound copy whose records the damage takes away.
  std::function<bool(RecordOffset)> lost;
  // Slots that look active but that nothing proves: their bytes in the damaged file.
  std::vector<RecordOffset> unproven = {};
  bool check_sees_it = true;
};

class RepairSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(write_sample_database(sound.path()), "");
    sound_keys = item_numbers(sound.path());
    sound_used_end = used_end(read_file_bytes(sound.file(sample_data_name)));
    ASSERT_EQ(sound_used_end % slot_length, 0u);
  }

  std::vector<SessionCase> cases() const {
    const auto file = [](const TempDir& d) { return d.file(sample_data_name); };
    const std::uint32_t end = sound_used_end;
    const auto none = [](RecordOffset) { return false; };
    return {
        {"cut in the middle of the file, on a slot boundary", [=](const TempDir& d) { cut(file(d), 8192); },
         [](RecordOffset offset) { return offset >= 8192; }},
        {"cut in the middle of the last record", [=](const TempDir& d) { cut(file(d), end - slot_length + 100); },
         [=](RecordOffset offset) { return offset + slot_length > end - slot_length + 100; }},
        {"cut to the header", [=](const TempDir& d) { cut(file(d), 64); }, [](RecordOffset) { return true; }},
        {"garbage past the used end",
         [=](const TempDir& d) {
           Bytes bytes = read_file_bytes(file(d));
           const Bytes more = garbage(2 * slot_length, 7);
           std::copy(more.begin(), more.end(), bytes.begin() + end);
           write_file_bytes(file(d), bytes);
         },
         none, {end, static_cast<RecordOffset>(end + slot_length)}},
        {"garbage past the physical end",
         [=](const TempDir& d) {
           Bytes bytes = read_file_bytes(file(d));
           const Bytes more = garbage(3 * slot_length + 17, 9);
           bytes.insert(bytes.end(), more.begin(), more.end());
           write_file_bytes(file(d), bytes);
         },
         none, {}, false},
        {"used end damaged to 0", [=](const TempDir& d) { set_used_end(file(d), 0); }, none},
        {"used end damaged to 600", [=](const TempDir& d) { set_used_end(file(d), 600); }, none},
        {"used end damaged to -512", [=](const TempDir& d) { set_used_end(file(d), -512); }, none},
        // A garbage slot between two slots that the old index proves, behind a
        // used end damaged to 0: the proven ones are taken in, it is set aside.
        {"used end 0 with garbage in a slot between records",
         [=](const TempDir& d) {
           Bytes bytes = read_file_bytes(file(d));
           const Bytes more = garbage(slot_length, 3);
           std::copy(more.begin(), more.end(), bytes.begin() + 6656);  // a released slot of the sample
           write_file_bytes(file(d), bytes);
           set_used_end(file(d), 0);
         },
         none, {6656}},
        // An add cut off after its header write: the used end and the count
        // take the slot, which still reads as released, and no index holds it.
        {"an add killed before its record was written",
         [=](const TempDir& d) {
           Bytes bytes = read_file_bytes(file(d));
           put_u32(bytes.data() + 28, end + slot_length - 1);
           put_u32(bytes.data() + 20, get_u32(bytes.data() + 20) + 1);
           write_file_bytes(file(d), bytes);
         },
         none},
    };
  }

  TempDir sound;
  std::map<RecordOffset, std::string> sound_keys;
  std::uint32_t sound_used_end = 0;
};

TEST_F(RepairSession, EveryDamageEndsSoundWithEveryLostKeyNamed) {
  for (const SessionCase& damage : cases()) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    copy_directory(sound.path(), dir);
    damage.plant(dir);
    const Bytes damaged = read_file_bytes(dir.file(sample_data_name));

    std::map<RecordOffset, std::string> expected_lost;
    for (const auto& [offset, key] : sound_keys)
      if (damage.lost(offset)) expected_lost[offset] = shown(key);
    const int expected_exit = expected_lost.empty() ? 0 : 4;

    const ProgramResult checked = run_tvdb(dir.path(), {"check"});
    EXPECT_EQ(checked.exit_code, damage.check_sees_it ? 1 : 0) << checked.output;
    for (RecordOffset offset : damage.unproven)
      EXPECT_NE(checked.output.find("offset " + std::to_string(offset) + ": slot past the used end looks active"),
                std::string::npos)
          << checked.output;

    const ProgramResult repaired = run_tvdb(dir.path(), {"repair"});
    EXPECT_EQ(repaired.exit_code, expected_exit) << repaired.output << repaired.errors;
    for (RecordOffset offset : damage.unproven)
      EXPECT_NE(repaired.output.find("slot " + std::to_string(offset) + " past the used end looks active"),
                std::string::npos)
          << repaired.output;
    const ProgramResult rebuilt = run_tvdb(dir.path(), {"rebuild"});
    EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.output << rebuilt.errors;
    const ProgramResult final_check = run_tvdb(dir.path(), {"check"});
    EXPECT_EQ(final_check.exit_code, 0) << repaired.output << final_check.output;

    EXPECT_EQ(loss_list(dir.path()), expected_lost) << repaired.output;
    if (!expected_lost.empty()) {
      EXPECT_NE(repaired.output.find(std::to_string(expected_lost.size()) + " record" +
                                     (expected_lost.size() == 1 ? "" : "s") + " lost"),
                std::string::npos)
          << repaired.output;
      // The repair kept the old index; the rebuild after it moved that copy
      // on to make its own.
      EXPECT_EQ(read_file_bytes(dir.file("INVENT.IDX.bak.1")), read_file_bytes(sound.file("INVENT.IDX")));
      EXPECT_TRUE(file_exists(dir.file("INVENT.IDX.bak")));
    }
    // Every record kept is one the sound copy has, at its offset; every one it
    // has is kept unless it is lost.
    const std::map<RecordOffset, std::string> after = item_numbers(dir.path());
    for (const auto& [offset, key] : after) {
      auto found = sound_keys.find(offset);
      EXPECT_TRUE(found != sound_keys.end() && found->second == key) << "taken in at " << offset << ": " << key;
    }
    for (const auto& [offset, key] : sound_keys)
      EXPECT_EQ(after.count(offset), damage.lost(offset) ? 0u : 1u) << "record at " << offset;

    Bytes set_aside;
    for (RecordOffset offset : damage.unproven)
      set_aside.insert(set_aside.end(), damaged.begin() + offset, damaged.begin() + offset + slot_length);
    EXPECT_EQ(read_file_bytes(dir.file("tvdb-unproven-1.raw")), set_aside);
    EXPECT_FALSE(file_exists(dir.file("tvdb-lost-1.pending")));
  }
}

// Cut off after its lists are written, at every later write and during the
// index rebuild: the next repair still reports the loss, names the first
// run's list, and ends with the same list and the same database.
TEST_F(RepairSession, ARepairCutOffAndRunAgainStillReportsTheLoss) {
  int cut_off = 0;
  for (const SessionCase& damage : cases()) {
    SCOPED_TRACE(damage.name);
    TempDir whole;
    copy_directory(sound.path(), whole);
    damage.plant(whole);
    TempDir start;
    copy_directory(whole.path(), start);
    const int expected_exit = run_tvdb(whole.path(), {"repair"}).exit_code;
    if (expected_exit != 4) continue;
    const auto expected = database_files(whole.path());

    for (const auto& [variable, after] : std::vector<std::pair<const char*, int>>{
             {"TVDB_TEST_KILL_AFTER_WRITES", 0}, {"TVDB_TEST_KILL_AFTER_WRITES", 2}, {"TVDB_TEST_KILL_AFTER_KEYS", 5}}) {
      SCOPED_TRACE(std::string(variable) + "=" + std::to_string(after));
      TempDir run;
      copy_directory(start.path(), run);
      set_environment(variable, std::to_string(after).c_str());
      const ProgramResult killed = run_tvdb(run.path(), {"repair"});
      set_environment(variable, nullptr);
      if (!ended_abruptly(killed)) continue;
      ++cut_off;
      EXPECT_TRUE(file_exists(run.file("tvdb-lost-1.txt"))) << "written before the first change";
      EXPECT_EQ(run_tvdb(run.path(), {"check"}).exit_code, 1) << "the cut-off run is named";
      const ProgramResult again = run_tvdb(run.path(), {"repair"});
      EXPECT_EQ(again.exit_code, 4) << killed.output << again.output;
      EXPECT_NE(again.output.find("a run cut off before it ended listed"), std::string::npos) << again.output;
      EXPECT_NE(again.output.find("tvdb-lost-1.txt"), std::string::npos) << again.output;
      EXPECT_TRUE(database_files(run.path()) == expected) << killed.output << again.output;
    }
  }
  EXPECT_GE(cut_off, 5) << "the cases with a loss were cut off at their writes and in the rebuild";
}

// A cut-off run's list or unproven records that are there but cannot be read
// back (here: longer than a later run reads) are the only record of what
// that run found: the next repair stops before any change rather than write
// its own lists over them.
TEST_F(RepairSession, ACutOffRunsListsThatCannotBeReadStopTheNextRepair) {
  struct Row {
    const char* damage;
    const char* unreadable;
  };
  for (const Row& row : {Row{"garbage past the used end", "tvdb-unproven-1.raw"},
                         Row{"cut in the middle of the file, on a slot boundary", "tvdb-lost-1.txt"}}) {
    SCOPED_TRACE(row.unreadable);
    TempDir dir;
    copy_directory(sound.path(), dir);
    for (const SessionCase& damage : cases())
      if (std::string(damage.name) == row.damage) damage.plant(dir);
    write_file_text(dir.file("tvdb-lost-1.pending"), "a repair or rebuild of file 1 is under way\n");
    write_file_text(dir.file(row.unreadable), "");
    const std::uintmax_t too_long = (std::uintmax_t{1} << 30) + 1;
    std::filesystem::resize_file(dir.file(row.unreadable), too_long);  // sparse
    const Bytes data_before = read_file_bytes(dir.file(sample_data_name));

    const ProgramResult repaired = run_tvdb(dir.path(), {"repair"});
    EXPECT_EQ(repaired.exit_code, 1) << repaired.output << repaired.errors;
    EXPECT_NE(repaired.errors.find(std::string("the cut-off run's ") + row.unreadable + " cannot be read"),
              std::string::npos)
        << repaired.errors;
    EXPECT_EQ(std::filesystem::file_size(dir.file(row.unreadable)), too_long);
    EXPECT_EQ(read_file_bytes(dir.file(sample_data_name)), data_before);
  }
}

// check sound means repair has nothing to do: no byte of any file changes,
// and no file is added.
TEST(RepairOfASoundDatabase, ChangesNoByte) {
  struct Fixture {
    const char* name;
    std::function<void(const TempDir&)> make;
  };
  const std::vector<Fixture> fixtures = {
      {"the sample", [](const TempDir& d) { ASSERT_EQ(write_sample_database(d.path()), ""); }},
      {"the sample after a repair of a cut-off record",
       [](const TempDir& d) {
         ASSERT_EQ(write_sample_database(d.path()), "");
         cut(d.file(sample_data_name), 17000);
         ASSERT_EQ(run_tvdb(d.path(), {"repair"}).exit_code, 4);
       }},
      {"the sample with garbage past the physical end",
       [](const TempDir& d) {
         ASSERT_EQ(write_sample_database(d.path()), "");
         Bytes bytes = read_file_bytes(d.file("CUSTOMER.DAT"));
         const Bytes more = garbage(4000, 5);
         bytes.insert(bytes.end(), more.begin(), more.end());
         write_file_bytes(d.file("CUSTOMER.DAT"), bytes);
       }},
      {"an empty database", [](const TempDir& d) { create_database(d.path(), bulk_layout()); }},
      {"a shared bulk database with released slots",
       [](const TempDir& d) {
         create_database(d.path(), bulk_layout(1));
         ASSERT_EQ(load_bulk(d.path(), 0, 500).exit_code, 0);
         ASSERT_NO_FATAL_FAILURE(delete_bulk_records(d.path(), {3, 200, 499}));
       }},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    TempDir dir;
    fixture.make(dir);
    const ProgramResult checked = run_tvdb(dir.path(), {"check"});
    ASSERT_EQ(checked.exit_code, 0) << checked.output;
    const auto before = directory_snapshot(dir.path());
    const ProgramResult repaired = run_tvdb(dir.path(), {"repair"});
    EXPECT_EQ(repaired.exit_code, 0) << repaired.output << repaired.errors;
    EXPECT_TRUE(directory_snapshot(dir.path()) == before) << repaired.output;
  }
}

// A register that still holds the data file when repair or rebuild starts is
// waited for, as the programs' retry wrappers wait for a busy lock; one that
// does not let go within the bounded wait is reported, and nothing changes.
TEST(RepairOfABusyDatabase, WaitsABoundedTimeForAnotherProgram) {
  struct Case {
    const char* command;
    bool released;  // the holder lets go half a second after the start
    int exit_code;
  };
  for (const Case& c : {Case{"repair", true, 4}, Case{"rebuild", true, 4}, Case{"repair", false, 1},
                        Case{"rebuild", false, 1}}) {
    SCOPED_TRACE(std::string(c.command) + (c.released ? ", released" : ", held"));
    TempDir dir;
    ASSERT_EQ(write_sample_database(dir.path()), "");
    cut(dir.file(sample_data_name), 17000);
    OtherProgram holder;
    ASSERT_TRUE(holder.running());
    const int handle = holder.open(dir.file(sample_data_name), ShareMode::exclusive);
    ASSERT_GE(handle, 0);
    const auto before = directory_snapshot(dir.path());
    std::thread letting_go;
    if (c.released)
      letting_go = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        holder.close(handle);
      });
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult run = run_tvdb(dir.path(), {c.command});
    const auto took = std::chrono::steady_clock::now() - start;
    if (letting_go.joinable()) letting_go.join();
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output << run.errors;
    EXPECT_NE(run.errors.find("is busy (another register holds it); trying again"), std::string::npos) << run.errors;
    EXPECT_LT(took, std::chrono::seconds(30)) << "the wait is bounded";
    if (!c.released) {
      EXPECT_TRUE(directory_snapshot(dir.path()) == before) << run.output;
    }
    holder.finish();
  }
}

}  // namespace
