// tvdb check --online: each planted fault is reported, with the registers
// idle and while they add, rewrite and delete beside it, and a sound
// database under that load is never reported damaged (POSIX: the registers
// are forked).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>

#include "tests/tvdb/sample_registers.h"
#include "tests/tvdb/tvdb_harness.h"

namespace {

using namespace sample_registers;

constexpr std::uint32_t records = 3000;

struct Fault {
  const char* name;
  std::function<void(const TempDir&)> plant;
  std::string line;  // part of the line that reports it
};

const std::vector<Fault>& faults() {
  static const std::vector<Fault> table = {
      {"a node whose key count does not fit it",
       [](const TempDir& d) {
         Bytes count(2);
         put_u16(count.data(), 0x7000);
         patch(d.file("BULKCODE.IDX"), first_leaf(d.file("BULKCODE.IDX")) + 8, count);
       },
       "does not fit the node"},
      {"a record whose key has no entry",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(500) + 2, to_bytes("999999")); },
       "key 2 offset " + std::to_string(bulk_slot(500)) + ": the record's key"},
      {"an entry pointing at another record",
       [](const TempDir& d) {
         const std::size_t leaf = first_leaf(d.file("BULKCODE.IDX"));
         const Bytes file = read_file_bytes(d.file("BULKCODE.IDX"));
         patch(d.file("BULKCODE.IDX"), leaf + 14, Bytes(file.begin() + leaf + 24, file.begin() + leaf + 28));
       },
       "is in the index for offset"},
      {"a released-slot chain that loops",
       [](const TempDir& d) { patch(d.file("BULK.DAT"), bulk_slot(10) + 1, u32(bulk_slot(30))); },
       "the chain loops"},
  };
  return table;
}

class TvdbCheckOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    create_database(dir.path(), bulk_layout(1));
    ASSERT_EQ(load_bulk(dir.path(), 0, records).exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(delete_bulk_records(dir.path(), {10, 20, 30}));
  }
  TempDir dir;
};

TEST_F(TvdbCheckOnline, QuietDatabaseGivesPlainChecksAnswer) {
  const ProgramResult result = run_tvdb(dir.path(), {"check", "--online"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "check: 2 data files, 3 keys, 2997 active records: sound\n");
}

TEST_F(TvdbCheckOnline, EachPlantedFaultIsReportedAndNothingChanges) {
  for (const Fault& fault : faults()) {
    SCOPED_TRACE(fault.name);
    TempDir copy;
    for (const auto& [name, bytes] : directory_snapshot(dir.path())) write_file_bytes(copy.file(name), bytes);
    fault.plant(copy);
    const auto before = directory_snapshot(copy.path());
    const ProgramResult result = run_tvdb(copy.path(), {"check", "--online"});
    EXPECT_TRUE(directory_snapshot(copy.path()) == before) << "check changed a file";
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find(fault.line), std::string::npos) << result.output;
  }
}

// The sample's registers, forked, for `run_for`; each must end with 42.
std::vector<pid_t> start_registers(const std::string& dir, std::chrono::milliseconds run_for) {
  std::vector<pid_t> registers;
  for (int which = 0; which < 3; ++which) {
    const pid_t child = fork();
    if (child == 0) _exit(run_register(dir, which, which == 1 ? 0 : 2, run_for));
    if (child > 0) registers.push_back(child);
  }
  return registers;
}

void expect_registers_succeeded(const std::vector<pid_t>& registers) {
  EXPECT_EQ(registers.size(), 3u);
  for (pid_t child : registers) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42) << "a register failed";
  }
}

TEST(TvdbCheckOnlineLoad, SoundDatabaseUnderLoadIsNeverReportedDamaged) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const auto run_for = std::chrono::milliseconds(4000);
  const std::vector<pid_t> registers = start_registers(dir.path(), run_for);
  int runs = 0, sound = 0;
  const auto end = Clock::now() + run_for - std::chrono::milliseconds(300);
  // At least three runs, the first while the registers work; on a slow
  // build (the sanitizers) on a loaded machine the last may come after them.
  int runs_under_load = 0;
  while (Clock::now() < end || runs < 3) {
    if (Clock::now() < end) ++runs_under_load;
    const ProgramResult result = run_tvdb(dir.path(), {"check", "--online"});
    ++runs;
    ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 5) << result.output << result.errors;
    sound += result.exit_code == 0;
    if (result.exit_code == 5) {
      EXPECT_NE(result.output.find("run it again, or with the registers idle"), std::string::npos) << result.output;
    }
  }
  expect_registers_succeeded(registers);
  EXPECT_GE(runs_under_load, 1);
  EXPECT_GT(sound, 0) << "every run was unsure";
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

}  // namespace
