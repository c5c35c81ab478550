// Registers whose parameter files differ in the permanent bit alone open the
// same files in modes 1 and 3, which go together: every open of one of them
// stores its mode over the other's. One program opens the set a thousand
// times, in turn under both parameter files, beside four adding registers
// and beside `tvdb load`. An open must store its mode and nothing else:
// afterwards every add is in the files, every count is exact and `tvdb
// check` finds nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/os_files.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/database_model/layout_description.h"
#ifndef _WIN32
#include "tests/platform/child_process.h"
#endif

namespace {

constexpr int opener_opens = 1000;
const char* const parameter_files[] = {"ZK$.P", "ZK3.P"};  // modes 1 and 3

bool busy(std::int16_t status) { return status == status::record_locked || status == status::node_locked; }

// The set in mode 1 (ZK$.P, which the registers and tvdb use) and the same
// set in mode 3 (ZK3.P).
void create_two_mode_set(const std::string& dir) {
  create_database(dir, bulk_layout(1));
  ASSERT_EQ(write_parameter_file(dir + "/ZK3.P", bulk_layout(3)), "");
}

struct OpenerReport {
  int opens = 0;
  int busy = 0;  // opens that met a header lock held through all its retries
  std::string problem;
};

// Opens and closes the set `opens` times, the parameter files in turn. An
// open refused by a busy header lock is tried again, as an operator would.
OpenerReport run_opener(const std::string& dir) {
  ScopedChdir inside(dir);
  OpenerReport report;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (report.opens < opener_opens && report.problem.empty()) {
    if (std::chrono::steady_clock::now() > limit) {
      report.problem = "out of time after " + std::to_string(report.opens) + " opens";
      break;
    }
    const char* name = parameter_files[report.opens % 2];
    if (isam_open(name) != 0) {
      if (busy(isam_status)) {
        ++report.busy;
        continue;
      }
      report.problem = std::string(name) + ": open status " + std::to_string(isam_status) + " for file " +
                       std::to_string(isam_status_file);
      break;
    }
    if (isam_close() != 0) report.problem = std::string(name) + ": close status " + std::to_string(isam_status);
    ++report.opens;
  }
  return report;
}

// Every record of `numbers` is in the set as it was added, and the data
// file and each key hold exactly that many; then tvdb check.
void expect_exactly(const std::string& dir, const std::vector<std::uint32_t>& numbers) {
  const std::uint32_t count = static_cast<std::uint32_t>(numbers.size());
  EXPECT_EQ(read_header(dir + "/BULK.DAT").entry_count, count) << "records";
  EXPECT_EQ(read_header(dir + "/BULK.IDX", 0).entry_count, count) << "number keys";
  EXPECT_EQ(read_header(dir + "/BULK.IDX", 1).entry_count, count) << "name keys";
  EXPECT_EQ(read_header(dir + "/BULKCODE.IDX", 0).entry_count, count) << "code keys";
  {
    ScopedChdir inside(dir);
    ASSERT_EQ(isam_open("ZK$.P"), 0) << isam_status;
    RecordImage found(bulk_record_length);
    int missing = 0;
    for (std::uint32_t n : numbers) {
      const RecordImage wanted = bulk_record(n);
      const bool kept = isam_find_record(bulk_number_index, wanted.data(), found.data()) == 0 && found == wanted;
      if (!kept && ++missing <= 5) ADD_FAILURE() << "record " << n << " added but not kept";
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(isam_close(), 0);
  }
  EXPECT_EQ(index_entries(dir, bulk_number_index).size(), count);
  EXPECT_EQ(index_entries(dir, bulk_code_index).size(), count);
  const ProgramResult checked = run_program(program_path("tvdb"), {"check"}, dir, "", 120);
  EXPECT_EQ(checked.exit_code, 0) << checked.output << checked.errors;
}

#ifndef _WIN32

constexpr int registers = 4;
// Register r adds records r * register_range on, at most register_range of
// them: enough to outlast the opener's opens on a quiet machine, few enough
// to check quickly when it does not.
constexpr std::uint32_t register_range = 3000;

// One register: adds its own records, one after the other, until the file
// STOP appears (or its range is used up). An add refused by a busy lock is
// believed not to have happened and is tried again. Answers 'r' after its
// first add; writes "added problem" into REG<n>.
void run_register(int number, const std::string& dir, const std::function<void(char)>& answer) {
  ScopedChdir inside(dir);
  os_set_flush_deferred(true);  // the disk flush is no part of what is checked
  std::uint32_t added = 0;
  std::string problem;
  std::int16_t opened = 0;
  for (int attempt = 0; attempt < 500; ++attempt) {
    opened = isam_open("ZK$.P");
    if (!busy(isam_status)) break;
  }
  if (opened != 0) problem = "open " + std::to_string(isam_status);
  bool answered = false;
  const std::string stop = dir + "/STOP";
  while (problem.empty() && added < register_range && (!answered || !file_exists(stop))) {
    RecordImage record = bulk_record(static_cast<std::uint32_t>(number) * register_range + added);
    std::int16_t rc = 0;
    for (int attempt = 0; attempt < 500; ++attempt) {
      static_cast<void>(isam_lock(2));  // every entry went at the mode 0 before
      rc = isam_add_record(bulk_data, record.data());
      static_cast<void>(isam_lock(0));  // mode 0 always gives 0
      if (!busy(rc)) break;
    }
    if (rc != 0) {
      problem = "status " + std::to_string(rc) + " at record " + std::to_string(added);
      break;
    }
    ++added;
    if (!answered) {
      answer('r');
      answered = true;
    }
  }
  if (opened == 0) static_cast<void>(isam_close());  // every add is done; the counts are what is reported
  std::ofstream(dir + "/REG" + std::to_string(number)) << added << " " << (problem.empty() ? "-" : problem) << "\n";
  if (!answered) answer('r');
}

TEST(TwoModeOpener, BesideFourAddingRegistersEveryAddIsKept) {
  TempDir dir;
  create_two_mode_set(dir.path());
  const std::string path = dir.path();
  std::vector<std::unique_ptr<SteppedChild>> running;
  for (int r = 0; r < registers; ++r) {
    running.push_back(std::make_unique<SteppedChild>(
        [r, path](const std::function<void()>& wait_for_step, const std::function<void(char)>& answer) {
          wait_for_step();
          run_register(r, path, answer);
          answer('d');
        }));
  }
  for (auto& child : running) child->go();
  for (auto& child : running) ASSERT_EQ(child->answer(), 'r');
  const OpenerReport opener = run_opener(path);
  write_file_text(dir.file("STOP"), "");
  for (auto& child : running) EXPECT_EQ(child->answer(), 'd');
  for (auto& child : running) EXPECT_EQ(child->finish(), 0);
  EXPECT_EQ(opener.problem, "");
  EXPECT_EQ(opener.opens, opener_opens);

  std::vector<std::uint32_t> numbers;
  for (int r = 0; r < registers; ++r) {
    SCOPED_TRACE("register " + std::to_string(r));
    std::string line;
    std::getline(std::ifstream(dir.file("REG" + std::to_string(r))), line);
    const std::uint32_t added = static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
    EXPECT_EQ(line, std::to_string(added) + " -") << "what the register reported";
    EXPECT_GT(added, 0u);
    for (std::uint32_t k = 0; k < added; ++k) numbers.push_back(static_cast<std::uint32_t>(r) * register_range + k);
  }
  expect_exactly(path, numbers);
}

#else

TEST(TwoModeOpener, BesideFourAddingRegistersEveryAddIsKept) {
  GTEST_SKIP() << "the adding registers are forked children; the tvdb load case runs here";
}

#endif

struct LoadReport {
  std::uint32_t loaded = 0;  // records 0 to loaded - 1 are in the set
  int loads = 0;
  int busy = 0;  // loads that stopped at a busy lock
  std::string problem;
};

// Loads records in batches with tvdb load until told to stop (at least two
// batches). A load that stops at a busy lock has added the records it
// reports; the next batch goes on from there.
void run_loads(const std::string& dir, const std::atomic<bool>& stop, LoadReport& report) {
  constexpr std::uint32_t batch = 400;
  constexpr std::uint32_t last = 12000;
  while (report.problem.empty() && report.loaded + batch <= last && (report.loads < 2 || !stop)) {
    write_file_text(dir + "/records.bin", bulk_records(report.loaded, batch));
    const ProgramResult result = run_program(program_path("tvdb"), {"load", "1", "records.bin"}, dir, "", 120);
    ++report.loads;
    unsigned long long added = 0;
    int file = -1;
    for (const std::string& line : lines_of(result.output))
      if (std::sscanf(line.c_str(), "%llu records added to file %d", &added, &file) == 2) break;
    if (result.exit_code != 0) {
      const bool stopped_busy = result.errors.find("status 42 ") != std::string::npos ||
                                result.errors.find("status 50 ") != std::string::npos;
      if (!stopped_busy) {
        report.problem = "load " + std::to_string(report.loads) + ": " + result.output + result.errors;
        break;
      }
      ++report.busy;
    }
    report.loaded += static_cast<std::uint32_t>(added);
  }
}

TEST(TwoModeOpener, BesideTvdbLoadEveryLoadedRecordIsKept) {
  TempDir dir;
  create_two_mode_set(dir.path());
  const std::string path = dir.path();
  std::atomic<bool> stop{false};
  LoadReport loads;
  std::thread loader([&] { run_loads(path, stop, loads); });
  const OpenerReport opener = run_opener(path);
  stop = true;
  loader.join();
  EXPECT_EQ(opener.problem, "");
  EXPECT_EQ(opener.opens, opener_opens);
  EXPECT_EQ(loads.problem, "");
  EXPECT_GT(loads.loaded, 0u);
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t n = 0; n < loads.loaded; ++n) numbers.push_back(n);
  expect_exactly(path, numbers);
}

}  // namespace
