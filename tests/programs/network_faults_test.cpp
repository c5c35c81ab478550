// A network drive lost under a running program, at each kind of call: from
// some lock, read or write on, the system fails the calls as it does when
// the share or its server is gone (ESTALE, ENOTCONN, EHOSTDOWN;
// ERROR_NETNAME_DELETED, ERROR_UNEXP_NET_ERR, ERROR_BAD_NET_NAME). Waiting
// does not bring a drive back, so no program may take the failure for
// another register's lock and wait on it: TVAUDIT, TVMEND and `tvdb check`
// each end in bounded time, say that the drive was lost, and leave every
// record as it was or as the run meant it (an update the drive broke off is
// taken back, or the program says it could not be: 105).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>

#include "file/status_codes.h"
#include "tests/programs/tavrel_test_db.h"
#include "tests/programs/two_bad_amounts.h"
#include "tools/common/record_inventory.h"

namespace {

#ifdef _WIN32
constexpr const char* network_errors[] = {"ERROR_NETNAME_DELETED", "ERROR_UNEXP_NET_ERR",
                                          "ERROR_BAD_NET_NAME"};
#else
constexpr const char* network_errors[] = {"ESTALE", "ENOTCONN", "EHOSTDOWN"};
#endif

// A program's run and its fault points: where the failures begin, and
// whether they last (the drive stays gone) or pass after one call (it came
// back): the reads from the headers' (the open) to the walk's and the
// update's, the writes from the undo log's to the update's own, the locks
// of an update.
struct NetworkRun {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  const char* input;
  bool changes_keys;  // false: the index files stay as they are, byte for byte
  bool changes_records;
  std::vector<FaultPoint> points;
};

// Amounts fixed in place; a record renumbered in the data file alone (its
// index entries stay); a record deleted (its slot released, its keys
// removed); a check, which writes nothing of the database (its only write is
// its own temporary file).
const NetworkRun network_runs[] = {
    {"tvaudit",
     "tvaudit",
     {"I"},
     "x\r\r\r",
     false,
     true,
     {{"read:3:0", true},
      {"read:13:0", true},
      {"read:14:0", true},
      {"read:14:1", false},
      {"write:1:0", true},
      {"write:3:0", true},
      {"write:3:1", false},
      {"lock:1:0", true},
      {"lock:2:1", false}}},
    {"tvmend_renumber",
     "tvmend",
     {"I"},
     "xn5555\n\r",
     false,
     true,
     {{"read:3:0", true},
      {"read:14:0", true},
      {"read:17:0", true},
      {"read:14:1", false},
      {"write:1:0", true},
      {"write:2:0", true},
      {"write:2:1", false},
      {"lock:1:0", true},
      {"lock:2:1", false}}},
    {"tvmend_delete",
     "tvmend",
     {"I"},
     "xy",
     true,
     true,
     {{"read:3:0", true},
      {"read:13:0", true},
      {"read:15:0", true},
      {"read:15:1", false},
      {"write:1:0", true},
      {"write:2:0", true},
      {"write:2:1", false},
      // A leaf's write, then its member's count (one write per header of
      // the index file): the undo must put the leaf back under the old count.
      {"write:3:0", true},
      {"write:3:1", false},
      {"write:5:0", true},
      {"write:5:1", false},
      {"write:6:0", true},
      {"write:6:1", false},
      {"write:7:1", false},
      {"lock:1:0", true},
      {"lock:3:1", false}}},
    {"tvdb_check",
     "tvdb",
     {"check"},
     "",
     false,
     false,
     // check writes nothing, not even a file of its own, so it has no write
     // to lose.
     {{"read:3:0", true}, {"read:10:0", true}, {"read:20:0", true}, {"read:20:1", false}}},
};

// The case's name in gtest's messages, instead of its bytes.
void PrintTo(const NetworkRun& r, std::ostream* os) { *os << r.name; }

constexpr const char* drive_lost_words = "the network drive was lost";

class NetworkFaults : public ::testing::TestWithParam<NetworkRun> {
 protected:
  void SetUp() override {
    ASSERT_EQ(create_two_bad_amounts_database(dir_.path()), 0);
    pristine_ = snapshot_files(dir_.path());
  }
  void TearDown() override { set_environment("TV_TEST_FAULTS", nullptr); }

  ProgramResult run(const NetworkRun& r, const char* faults) {
    set_environment("TV_TEST_FAULTS", faults);
    ProgramResult result = run_program(program_path(r.program), r.args, dir_.path(), r.input, 60);
    set_environment("TV_TEST_FAULTS", nullptr);
    return result;
  }
  void restore() {
    for (const auto& [name, bytes] : pristine_) write_file_bytes(dir_.file(name), bytes);
  }
  // The database files as the run left them against how they were: which
  // differ. The undo log of the programs is not part of the database.
  std::set<std::string> changed_files() const {
    std::set<std::string> changed;
    for (const auto& [name, bytes] : pristine_)
      if (read_file_bytes(dir_.file(name)) != bytes) changed.insert(name);
    return changed;
  }

  TempDir dir_;
  std::vector<std::pair<std::string, Bytes>> pristine_;
};

// No record half-written: each key is one the data had or the run gives,
// each amount the bad one or the one the run puts in its place, and the
// walk ends at the end of the file.
void expect_records_whole(const std::string& dir) {
  const std::set<std::string> keys = {"   101", "   102", "  1A23", "  5555"};
  const RecordWalk walk = read_physical(dir, RecordType::Inventory);
  EXPECT_EQ(walk.end_status, status::no_record);
  for (const Bytes& record : walk.records) {
    const std::string key(record.begin(), record.begin() + 6);
    EXPECT_EQ(keys.count(key), 1u) << key;
    const double amount = read_amount(record, inventory_amounts[16]);
    EXPECT_TRUE(std::isnan(amount) || amount == 0.0) << key << ": " << amount;
  }
}

TEST_P(NetworkFaults, EachLossEndsTheProgramWithItsMessageAndNoHalfWrittenRecord) {
  const NetworkRun& r = GetParam();
  for (const char* error : network_errors) {
    for (const FaultPoint& point : r.points) {
      const std::string faults = std::string(point.calls) + ":" + error;
      SCOPED_TRACE(std::string(r.name) + " " + faults);
      restore();
      const auto start = std::chrono::steady_clock::now();
      const ProgramResult result = run(r, faults.c_str());
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ASSERT_FALSE(result.timed_out);
      ASSERT_GE(result.exit_code, 0) << "ended by signal " << result.signal;
      // Bounded: no wait of a second's patience per transfer, no lock retries
      // round a failure that never clears.
      EXPECT_LT(seconds, 20.0);
      const std::string said = result.output + result.errors;
      EXPECT_EQ(said.find("locked by another register"), std::string::npos) << said;
      // A loss that lasts is met: the check names what it could not read,
      // and ends as a check that found something does; the registers'
      // programs say why in the status they report. A loss that passes may
      // fall on a call whose failure costs nothing (a read of the undo log);
      // met or not, it is never a short read or write.
      if (point.lasting && std::string(r.program) == "tvdb") {
        EXPECT_NE(result.exit_code, 0) << said;
        EXPECT_TRUE(said.find(drive_lost_words) != std::string::npos ||
                    said.find("cannot be read") != std::string::npos)
            << said;
      } else if (point.lasting) {
        // An undo the lasting loss kept from its writes says so instead.
        EXPECT_TRUE(result.errors.find(drive_lost_words) != std::string::npos ||
                    result.errors.find("status 105 (") != std::string::npos)
            << said;
      }
      for (const char* short_transfer : {"status 36", "status 37", "(36, ", "(37, "})
        EXPECT_EQ(said.find(short_transfer), std::string::npos) << said;
      const bool undo_failed = result.errors.find("status 105 (") != std::string::npos;
      EXPECT_TRUE(point.lasting || !undo_failed) << said;
      if (!r.changes_records) {
        EXPECT_TRUE(changed_files().empty()) << said;
        continue;
      }
      if (undo_failed) continue;  // said: tvdb check and repair take it from here
      expect_records_whole(dir_.path());
      if (!r.changes_keys) {
        const TestFile& f = test_file(RecordType::Inventory);
        EXPECT_EQ(changed_files().count(f.index_name), 0u) << said;
        continue;
      }
      const ProgramResult check = run(network_runs[3], nullptr);
      EXPECT_EQ(check.exit_code, 0) << said << check.output << check.errors;
      EXPECT_NE(check.output.find(": sound"), std::string::npos) << check.output << check.errors;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, NetworkFaults, ::testing::ValuesIn(network_runs),
                         [](const ::testing::TestParamInfo<NetworkRun>& info) { return info.param.name; });

}  // namespace
