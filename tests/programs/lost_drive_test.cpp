// A network drive lost under a running program: from some call on, every
// lock or unlock fails as the system fails it then (or refuses it for
// another reason). The programs must not take that for another register's
// lock and wait on it: each ends in bounded time, says why an update failed,
// and leaves every record either as it was or fully updated, its keys with it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "file/status_codes.h"
#include "tests/programs/tavrel_test_db.h"
#include "tests/programs/two_bad_amounts.h"
#include "tools/common/record_inventory.h"

namespace {

struct SystemError {
  const char* name;
  std::int16_t status;  // what the programs report it as
};

#ifdef _WIN32
constexpr SystemError errors[] = {{"ERROR_NETNAME_DELETED", status::drive_lost},
                                  {"ERROR_NOT_ENOUGH_MEMORY", status::lock_refused}};
#else
constexpr SystemError errors[] = {{"ESTALE", status::drive_lost},
                                  {"EIO", status::drive_lost},
                                  {"ENOLCK", status::lock_refused}};
#endif

// Where the failures begin and how long they last. A passing refusal (the
// drive back, a lock table with room again) leaves the undo of an update
// free to run: every record must then be whole. A lasting one may keep the
// undo from its locks too: then the program must say so (105), never leave a
// record out of step with its keys in silence.
constexpr FaultPoint fault_points[] = {
    {"lock:1:1", false}, {"lock:2:1", false}, {"lock:3:2", false},  {"lock:5:1", false},
    {"unlock:1:1", false}, {"unlock:2:1", false}, {"lock:1:0", true}, {"lock:2:0", true},
    {"lock:5:0", true},  {"unlock:1:0", true}, {"unlock:4:0", true},
};

struct LostDriveRun {
  const char* program;
  std::vector<std::string> args;
  const char* input;
  bool changes_keys;  // false: the index files stay as they are, byte for byte
};

// Amounts fixed in place; a record renumbered in the data file alone (the
// program rewrites it from the buffer it read it into, so its index entries
// stay); a record deleted (its slot released, its keys removed); a check.
const LostDriveRun lost_drive_runs[] = {
    {"tvaudit", {"I"}, "x\r\r\r", false},
    {"tvmend", {"I"}, "xn5555\n\r", false},
    {"tvmend", {"I"}, "xy", true},
    {"tvdb", {"check"}, "", false},
};

class LostDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(create_two_bad_amounts_database(dir_.path()), 0);
    pristine_ = snapshot_files(dir_.path());
  }
  void TearDown() override { set_environment("TV_TEST_FAULTS", nullptr); }
  ProgramResult run(const LostDriveRun& r, const std::string& faults) {
    set_environment("TV_TEST_FAULTS", faults.empty() ? nullptr : faults.c_str());
    ProgramResult result = run_program(program_path(r.program), r.args, dir_.path(), r.input, 60);
    set_environment("TV_TEST_FAULTS", nullptr);
    return result;
  }
  void restore() {
    for (const auto& [name, bytes] : pristine_) write_file_bytes(dir_.file(name), bytes);
  }
  TempDir dir_;
  std::vector<std::pair<std::string, Bytes>> pristine_;
};

// Each record as it was or as the run made it: amounts zeroed, the key
// renumbered, or gone.
void expect_whole_records(const std::string& dir) {
  RecordWalk walk = read_physical(dir, RecordType::Inventory);
  EXPECT_EQ(walk.end_status, status::no_record);
  for (const Bytes& record : walk.records) {
    const std::string key(record.begin(), record.begin() + 6);
    EXPECT_TRUE(key == "   101" || key == "   102" || key == "  1A23" || key == "  5555") << key;
    const double amount = read_amount(record, inventory_amounts[16]);
    EXPECT_TRUE(std::isnan(amount) || amount == 0.0) << key;
  }
}

// Each index holds exactly the records there are, each found by its key.
void expect_keys_in_step(const std::string& dir) {
  RecordWalk walk = read_physical(dir, RecordType::Inventory);
  for (const Bytes& record : walk.records) {
    const std::string key(record.begin(), record.begin() + 6);
    EXPECT_EQ(find_by_key(dir, RecordType::Inventory, key), 0) << key;
  }
  const TestFile& f = test_file(RecordType::Inventory);
  for (FileNumber key : {f.key, f.second_key}) {
    RecordWalk by_key = read_by_key(dir, key);
    EXPECT_EQ(by_key.records.size(), walk.records.size()) << "key " << key;
    EXPECT_EQ(by_key.end_status, status::no_record) << "key " << key;
  }
}

TEST_F(LostDrive, EveryProgramEndsSaysWhyAndLeavesWholeRecords) {
  for (const LostDriveRun& r : lost_drive_runs) {
    for (const SystemError& error : errors) {
      for (const FaultPoint& point : fault_points) {
        const std::string faults = std::string(point.calls) + ":" + error.name;
        SCOPED_TRACE(std::string(r.program) + " " + r.args[0] + " " + r.input + " " + faults);
        restore();
        ProgramResult result = run(r, faults);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        // An update that failed names the system's refusal, never another
        // register's lock.
        const std::string cause = "status " + std::to_string(error.status) + " (" +
                                  status_meaning(error.status) + ")";
        const bool failed = result.errors.find("failed: status") != std::string::npos;
        if (failed) {
          EXPECT_NE(result.errors.find(cause), std::string::npos) << result.errors;
        }
        EXPECT_EQ(result.errors.find("locked by another register"), std::string::npos)
            << result.errors;
        // The first lock of an update is refused at once: it fails, and says so.
        if (std::string(point.calls).rfind("lock:1:", 0) == 0 && std::string(r.program) != "tvdb") {
          EXPECT_TRUE(failed) << result.errors;
        }
        const bool undo_failed = result.errors.find("status 105 (") != std::string::npos;
        EXPECT_TRUE(point.lasting || !undo_failed) << result.errors;
        if (undo_failed) continue;  // said: tvdb check and repair take it from here
        expect_whole_records(dir_.path());
        if (!r.changes_keys) {
          const TestFile& f = test_file(RecordType::Inventory);
          for (const auto& [name, bytes] : pristine_) {
            if (name != f.index_name) continue;
            EXPECT_EQ(read_file_bytes(dir_.file(name)), bytes) << name;
          }
          continue;
        }
        expect_keys_in_step(dir_.path());
        ProgramResult check = run(lost_drive_runs[3], "");
        EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;
        EXPECT_NE(check.output.find(": sound"), std::string::npos) << check.output << check.errors;
      }
    }
  }
}

}  // namespace
