// tvdb check --online: each planted fault is reported, with the registers
// idle and while they add, rewrite and delete beside it (the faults planted
// among records the registers leave alone, where their changes can neither
// mend nor move them), and a sound database under that load is never
// reported damaged (POSIX: the registers are forked).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "tests/tvdb/sample_registers.h"
#include "tests/tvdb/tvdb_harness.h"

namespace {

using namespace sample_registers;

constexpr std::uint32_t online_check_records = 3000;

struct OnlineFault {
  const char* name;
  std::function<void(const TempDir&)> plant;
  std::string line;  // part of the line that reports it
};

const std::vector<OnlineFault>& faults() {
  static const std::vector<OnlineFault> table = {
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
    ASSERT_EQ(load_bulk(dir.path(), 0, online_check_records).exit_code, 0);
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
  for (const OnlineFault& fault : faults()) {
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

// The lines of a check's output that report something, without the summary.
std::vector<std::string> finding_lines(const std::string& output) {
  std::vector<std::string> findings;
  for (const std::string& line : lines_of(output))
    if (line.rfind("check: ", 0) != 0) findings.push_back(line);
  return findings;
}

// Without TV_ONLINE_CHECK_RUNS: as many runs as fit in about four seconds,
// and at least three; with it, that many runs.
TEST(TvdbCheckOnlineLoad, SoundDatabaseUnderLoadIsNeverReportedDamaged) {
  TempDir dir, logs;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const int wanted = environment_number("TV_ONLINE_CHECK_RUNS", 0);
  int runs = 0, sound = 0, unsure = 0, damaged = 0, saw_changes = 0;
  std::size_t rounds = 0;
  {
    Registers registers(dir.path(), logs.path(), Log::rounds);
    ASSERT_TRUE(registers.wait_until_working());
    const auto end = Clock::now() + std::chrono::milliseconds(3700);
    while (wanted > 0 ? runs < wanted : runs < 3 || Clock::now() < end) {
      const ProgramResult result = run_tvdb(dir.path(), {"check", "--online"});
      ++runs;
      saw_changes += result.output.find("changed while checking") != std::string::npos;
      if (result.exit_code == 0) {
        ++sound;
      } else if (result.exit_code == 5) {
        ++unsure;
        EXPECT_NE(result.output.find("run it again, or with the registers idle"), std::string::npos) << result.output;
      } else {
        // Every damaged run is shown; the count of them goes in the closing line.
        ++damaged;
        ADD_FAILURE() << "run " << runs << " exits " << result.exit_code << ":\n" << result.output << result.errors;
      }
    }
    registers.stop();
    rounds = registers.rounds();
  }
  std::printf("check --online beside three registers (%zu rounds of theirs): %d runs, %d sound, %d not sure, %d "
              "reporting damage; %d saw changes while checking\n",
              rounds, runs, sound, unsure, damaged, saw_changes);
  EXPECT_GT(sound, 0) << "every run was unsure";
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

// The sample with records the registers leave alone: `still` of them
// numbered from still_first ("#STILL n" in their descriptions, which sort
// before every description a register writes), the last ten of them deleted
// again, so that the released chain ends in ten slots below the few the
// registers take and give back at its head. Their offsets, by number.
constexpr int still = 600;
constexpr int still_deleted = 10;

std::map<int, std::uint32_t> write_still_database(const std::string& dir) {
  EXPECT_EQ(write_sample_database(dir), "");
  {
    ScopedChdir inside(dir);
    EXPECT_EQ(isam_open("ZK$.P"), 0);
    Bytes record(read_header("INVENT.DAT").record_length);
    EXPECT_EQ(isam_first_record(sample::inventory_file, record.data()), 0);
    for (int n = still_first; n < still_first + still; ++n) {
      char text[description_width + 1];
      std::snprintf(text, sizeof text, "%06d", n);
      std::memcpy(record.data(), text, 6);
      std::snprintf(text, sizeof text, "#STILL %-18d", n);
      std::memcpy(record.data() + description_at, text, description_width);
      EXPECT_EQ(isam_add_record(sample::inventory_file, record.data()), 0) << n;
    }
    EXPECT_EQ(isam_close(), 0);
  }
  std::map<int, std::uint32_t> offsets;
  for (const std::string& entry : index_entries(dir, sample::inventory_index)) {
    const int n = std::atoi(entry.substr(0, 6).c_str());
    if (n >= still_first) offsets[n] = static_cast<std::uint32_t>(std::stoul(entry.substr(entry.find('|') + 1)));
  }
  EXPECT_EQ(offsets.size(), static_cast<std::size_t>(still));
  ScopedChdir inside(dir);
  EXPECT_EQ(isam_open("ZK$.P"), 0);
  Bytes buffer(read_header("INVENT.DAT").record_length);
  for (int n = still_first + still - still_deleted; n < still_first + still; ++n) {
    const std::string number = std::to_string(n);
    EXPECT_EQ(isam_find_record(sample::inventory_index, number.data(), buffer.data()), 0) << n;
    EXPECT_EQ(isam_delete_record(sample::inventory_file), 0) << n;
  }
  EXPECT_EQ(isam_close(), 0);
  return offsets;
}

// The leaf of the item-number index that holds the entry of still record
// `n` (nodes of the header's length; entries of a 4-byte pointer and the
// 6-byte key after the 14-byte node header), checked to hold still records
// only, well inside their run, so that no register's change reaches it.
std::size_t still_leaf(const std::string& dir, int n) {
  const std::string path = dir + "/INVENT.IDX";
  const Bytes file = read_file_bytes(path);
  const std::size_t node_length = read_header(path).node_length;
  const std::string key = std::to_string(n);
  for (std::size_t node = node_length; node + node_length <= file.size(); node += node_length) {
    if (file[node + 12] != 1 || file[node + 13] != 0) continue;
    const int count = get_i16(&file[node + 8]);
    if (count <= 2 || 14 + static_cast<std::size_t>(count) * 10 > node_length) continue;
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i)
      numbers.push_back(std::atoi(std::string(file.begin() + static_cast<std::ptrdiff_t>(node + 18 + i * 10),
                                              file.begin() + static_cast<std::ptrdiff_t>(node + 24 + i * 10))
                                      .c_str()));
    if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) continue;
    EXPECT_GT(numbers.front(), still_first + 50) << "the leaf begins too near the registers' records";
    EXPECT_LT(numbers.back(), still_first + still - still_deleted - 50) << "the leaf ends too near the deleted ones";
    return node;
  }
  ADD_FAILURE() << "no leaf holds " << key;
  return 0;
}

struct StillFault {
  const char* name;
  std::function<void(const std::string& dir, const std::map<int, std::uint32_t>& offsets)> plant;
  std::string line;  // part of the line that reports it
};

const std::vector<StillFault>& still_faults() {
  static const std::vector<StillFault> table = {
      {"a node whose key count does not fit it",
       [](const std::string& dir, const std::map<int, std::uint32_t>&) {
         Bytes count(2);
         put_u16(count.data(), 0x7000);
         patch(dir + "/INVENT.IDX", still_leaf(dir, still_first + 300) + 8, count);
       },
       "does not fit the node"},
      {"a record whose key has no entry",
       [](const std::string& dir, const std::map<int, std::uint32_t>& offsets) {
         patch(dir + "/INVENT.DAT", offsets.at(still_first + 400), to_bytes("599999"));
       },
       "the record's key \"599999\" is not in the index"},
      {"an entry pointing at another record",
       [](const std::string& dir, const std::map<int, std::uint32_t>&) {
         const std::size_t leaf = still_leaf(dir, still_first + 300);
         const Bytes file = read_file_bytes(dir + "/INVENT.IDX");
         patch(dir + "/INVENT.IDX", leaf + 14, Bytes(file.begin() + leaf + 24, file.begin() + leaf + 28));
       },
       "is in the index for offset"},
      {"a released-slot chain that loops",
       [](const std::string& dir, const std::map<int, std::uint32_t>& offsets) {
         // The first slot released is the chain's last; it is made to link
         // back to the sixth from the end.
         const int last = still_first + still - still_deleted;
         patch(dir + "/INVENT.DAT", offsets.at(last) + 1, u32(offsets.at(last + 5)));
       },
       "the chain loops"},
  };
  return table;
}

// Each planted fault is reported by every sure run beside the registers,
// with just the lines a run with the registers idle gives; a run that is not
// sure is tried again, a bounded number of times.
TEST(TvdbCheckOnlineLoad, EachPlantedFaultIsReportedUnderLoadAndNothingElse) {
  TempDir base;
  const std::map<int, std::uint32_t> offsets = write_still_database(base.path());
  ASSERT_FALSE(::testing::Test::HasFailure());
  const ProgramResult sound = run_tvdb(base.path(), {"check", "--online"});
  ASSERT_EQ(sound.exit_code, 0) << sound.output;
  for (const StillFault& fault : still_faults()) {
    SCOPED_TRACE(fault.name);
    TempDir dir, logs;
    for (const auto& [name, bytes] : directory_snapshot(base.path())) write_file_bytes(dir.file(name), bytes);
    fault.plant(dir.path(), offsets);
    const ProgramResult idle = run_tvdb(dir.path(), {"check", "--online"});
    ASSERT_EQ(idle.exit_code, 1) << idle.output;
    ASSERT_NE(idle.output.find(fault.line), std::string::npos) << idle.output;
    const std::vector<std::string> expected = finding_lines(idle.output);
    int sure = 0, unsure = 0;
    {
      Registers registers(dir.path(), logs.path(), Log::rounds);
      ASSERT_TRUE(registers.wait_until_working());
      while (sure < 2 && unsure < 10) {
        const ProgramResult result = run_tvdb(dir.path(), {"check", "--online"});
        if (result.exit_code == 5) {
          ++unsure;
          continue;
        }
        ++sure;
        EXPECT_EQ(result.exit_code, 1) << result.output << result.errors;
        EXPECT_EQ(finding_lines(result.output), expected) << result.output;
      }
      registers.stop();
    }
    EXPECT_GT(sure, 0) << "every run was unsure";
  }
}

}  // namespace
