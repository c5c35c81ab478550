// Registers that meet busy locks: other processes add and delete records in
// lock mode 2 while one more holds the index headers 15 ms in every 25 ms, as
// a register in the middle of its own updates would. Every update that meets a
// lock time-out must be taken back whole (never 105), and afterwards every key
// is where its register believes it is, every key count agrees with its leaves
// and `tvdb check` finds nothing.
//
// A lock attempt gives the processor away between tries, so on a loaded
// machine the tries of one update can outlast a 15 ms hold and no time-out
// would ever be met. So the holder's first hold lasts until a register has
// reported a time-out (the file BUSY); only then does it hold 15 ms in 25.
//
// TV_CONTENTION_OPS sets the updates per register (default 2000) for long runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/region_locks.h"
#include "file/status_codes.h"
#include "index/check_tree.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "tests/isam/isam_test_db.h"
#include "tests/platform/child_process.h"
#include "tests/support/test_support.h"

namespace {

int updates_per_register() {
  const char* text = std::getenv("TV_CONTENTION_OPS");
  const int n = text == nullptr ? 0 : std::atoi(text);
  return n > 0 ? n : 2000;
}

// Index files of the shop whose header bytes the holder keeps busy.
const FileNumber busy_headers[] = {shop::item_code, shop::item_tag, shop::item_serial};

// Holds the header locks of the item indexes, all at once, first until a
// register has met a time-out (at most a minute), then 15 ms in every 25 ms,
// until the file STOP appears in the directory. Answers 'r' when it
// has begun, then the number of rounds in which it held them (capped at 255).
class HeaderHolder {
 public:
  explicit HeaderHolder(const std::string& dir)
      : stop_(dir + "/STOP"), busy_(dir + "/BUSY"), child_([dir, this](const std::function<void()>&, const std::function<void(char)>& answer) {
          const int handle = os_file_open((dir + "/ITEMS.DAT").c_str(), ShareMode::shared);
          if (handle < 0) {
            answer('e');
            return;
          }
          answer('r');
          int rounds = 0;
          const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
          while (!file_exists(stop_) && std::chrono::steady_clock::now() < limit) {
            std::vector<std::uint32_t> held;
            for (FileNumber file : busy_headers) {
              const std::uint32_t byte = lock_position(file, 0, 1);
              if (os_lock_byte(handle, byte) == 0) held.push_back(byte);
            }
            if (!held.empty()) ++rounds;
            if (rounds == 1) {
              const auto first_limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
              while (!file_exists(busy_) && !file_exists(stop_) && std::chrono::steady_clock::now() < first_limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
            // A byte not released goes with the handle.
            for (std::uint32_t byte : held) static_cast<void>(os_unlock_byte(handle, byte));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          answer(static_cast<char>(rounds > 255 ? 255 : rounds));
        }) {}

  bool started() { return child_.answer() == 'r'; }
  // Stops the holder; the number of rounds it held the headers.
  int stop() {
    write_file_text(stop_, "");
    const int rounds = static_cast<unsigned char>(child_.answer());
    child_.finish();
    return rounds;
  }

 private:
  std::string stop_;
  std::string busy_;
  SteppedChild child_;
};

// "R", the register's digit, and the serial in four base-36 digits: codes of
// one register never meet another's, and long runs do not run out of them.
std::string register_code_of(int register_number, int serial) {
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string code = "R" + std::to_string(register_number % 10) + "0000";
  for (int i = 5; i >= 2; --i, serial /= 36) code[static_cast<std::size_t>(i)] = digits[serial % 36];
  return code;
}

// One register: adds records of its own code range and deletes some of them,
// each update in lock mode 2 and the locks released after it, as the programs
// do. An update refused by a busy lock is believed not to have happened and
// is tried again. Writes what it believes into REG<n> in the directory: one
// code a line, then "END adds deletes busy problem".
void run_register(int number, int updates, const std::string& dir) {
  ScopedChdir in_dir(dir);
  os_set_flush_deferred(true);  // the disk flush is no part of what is checked
  std::set<std::string> present;
  int adds = 0, deletes = 0, busy_count = 0;
  std::string problem;
  // Where locks bind transfers the open's header read can meet the record
  // locks of the others in file 0's header: busy, and tried again as the
  // programs do.
  std::int16_t opened = isam_open("ZK$.P");
  for (int attempt = 0; busy(opened) && attempt < 500; ++attempt) opened = isam_open("ZK$.P");
  if (opened != 0) problem = "open " + std::to_string(opened);
  std::mt19937 rng(static_cast<unsigned>(1000 + number));
  int next_serial = 0;
  for (int u = 0; u < updates && problem.empty(); ++u) {
    const bool remove = !present.empty() && rng() % 3 == 0;
    std::string code;
    if (remove) {
      auto it = present.begin();
      std::advance(it, static_cast<long>(rng() % present.size()));
      code = *it;
    } else {
      code = register_code_of(number, next_serial++);
    }
    // Tags are unique where not blank: the register's letter and the code's
    // last three digits.
    const std::string tag = rng() % 4 == 0 ? "" : std::string(1, static_cast<char>('A' + number)) + code.substr(3);
    Bytes record = shop::item_record({code, "name" + std::to_string(rng() % 40), tag, 0});
    std::int16_t rc = 0;
    for (int attempt = 0; attempt < 500; ++attempt) {
      static_cast<void>(isam_lock(2));  // every entry went at the mode 0 before
      if (remove) {
        Bytes found(shop::item_length);
        rc = isam_find_record(shop::item_code, code_key(code).data(), found.data());
        if (rc == 0) rc = isam_delete_record(shop::items);
      } else {
        rc = isam_add_record(shop::items, record.data());
      }
      static_cast<void>(isam_lock(0));  // mode 0 always gives 0
      if (!busy(rc)) break;
      if (busy_count++ == 0) write_file_text(dir + "/BUSY", "");
    }
    if (rc == status::undo_failed) {
      problem = "105 at " + code;
    } else if (rc != 0) {
      problem = "status " + std::to_string(rc) + " at " + code;
    } else if (remove) {
      present.erase(code);
      ++deletes;
    } else {
      present.insert(code);
      ++adds;
    }
  }
  static_cast<void>(isam_close());  // every add is done; the counts are what is reported
  std::ofstream out(dir + "/REG" + std::to_string(number));
  for (const std::string& code : present) out << code << "\n";
  out << "END " << adds << " " << deletes << " " << busy_count << " " << (problem.empty() ? "-" : problem) << "\n";
}

struct Belief {
  std::set<std::string> present;
  int adds = 0, deletes = 0, busy = 0;
  std::string problem = "no report";
};

Belief read_belief(const std::string& path) {
  Belief belief;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("END ", 0) == 0) {
      std::istringstream fields(line.substr(4));
      fields >> belief.adds >> belief.deletes >> belief.busy;
      std::getline(fields >> std::ws, belief.problem);
      if (belief.problem == "-") belief.problem.clear();
    } else {
      belief.present.insert(line);
    }
  }
  return belief;
}

std::string tree_findings() {
  std::string text;
  for (FileNumber key = shop::item_code; key <= shop::item_serial; ++key) {
    std::vector<TreeFinding> findings;
    index_check_member(key, findings);
    for (const TreeFinding& f : findings)
      text += "key " + std::to_string(key) + " node " + std::to_string(f.node_position) + ": " + f.message + "; ";
  }
  return text;
}

// Runs `registers` registers at once beside the header holder, then checks
// the database against what they believe.
void run_and_check(int registers) {
  TempDir dir;
  shop::create_files(dir.path(), 1, 128);
  const int updates = updates_per_register();
  HeaderHolder holder(dir.path());
  ASSERT_TRUE(holder.started());
  std::vector<std::unique_ptr<SteppedChild>> running;
  for (int r = 0; r < registers; ++r) {
    const std::string path = dir.path();
    running.push_back(std::make_unique<SteppedChild>(
        [r, updates, path](const std::function<void()>& wait_for_step, const std::function<void(char)>& answer) {
          wait_for_step();
          run_register(r + 1, updates, path);
          answer('d');
        }));
  }
  for (auto& child : running) child->go();
  for (auto& child : running) EXPECT_EQ(child->answer(), 'd');
  for (auto& child : running) EXPECT_EQ(child->finish(), 0);
  EXPECT_GT(holder.stop(), 0) << "the headers were never held";

  ScopedChdir in_dir(dir.path());
  ASSERT_EQ(isam_open("ZK$.P"), 0);
  std::size_t believed = 0;
  int busy_total = 0;
  for (int r = 1; r <= registers; ++r) {
    SCOPED_TRACE("register " + std::to_string(r));
    const Belief belief = read_belief(dir.file("REG" + std::to_string(r)));
    EXPECT_EQ(belief.problem, "");
    EXPECT_GT(belief.adds, 0);
    busy_total += belief.busy;
    believed += belief.present.size();
    Bytes found(shop::item_length);
    for (const std::string& code : belief.present)
      EXPECT_EQ(isam_find_record(shop::item_code, code_key(code).data(), found.data()), 0) << code;
    for (int serial = 0; serial < updates; ++serial) {
      const std::string code = register_code_of(r, serial);
      if (belief.present.count(code) == 0) {
        EXPECT_NE(isam_find_record(shop::item_code, code_key(code).data(), found.data()), 0) << code;
      }
    }
  }
  EXPECT_GT(busy_total, 0) << "no update met a busy lock";
  bool ok = false;
  EXPECT_EQ(active_offsets(shop::items, ok).size(), believed);
  EXPECT_EQ(data_and_indexes_disagree(shop::items), "");
  EXPECT_EQ(tree_findings(), "");
  ASSERT_EQ(isam_close(), 0);

  const ProgramResult checked = run_program(program_path("tvdb"), {"check"}, dir.path(), "", 120);
  EXPECT_EQ(checked.exit_code, 0) << checked.output << checked.errors;
}

// Whether every entry of the item indexes names an active record holding that
// key: after a 105 some entries may be missing, but none may name a slot
// that is free to be handed out again.
std::string entries_naming_no_record() {
  std::string text;
  for (FileNumber key = shop::item_code; key <= shop::item_serial; ++key) {
    bool walked = false, read = false;
    const std::vector<StoredKey> actual = index_entries(key, walked);
    const std::vector<StoredKey> expected = expected_entries(key, read);
    if (!walked || !read) {
      text += "key " + std::to_string(key) + ": walk failed; ";
      continue;
    }
    for (const StoredKey& entry : actual) {
      bool found = false;
      for (const StoredKey& wanted : expected) found = found || entry == wanted;
      if (!found) text += "key " + std::to_string(key) + ": entry at " + std::to_string(entry.offset) + " names no record; ";
    }
  }
  return text;
}

// An add whose tag meets the busy header of its index is taken back; the nth
// write fails on the way, so that the undo may be left unable to take a key
// out (105). The slot must not be handed out while a key still names it: the
// next add, with the same name, would take it and meet our name entry (same
// name, same offset) as a duplicate key, and the code key would find its
// record under our code.
TEST(BusyLocks, AnAddTakenBackNeverHandsOutItsSlotWhileAKeyNamesIt) {
  int undo_failures = 0;
  for (int nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth) + " failing");
    TempDir dir;
    shop::create_files(dir.path(), 1, 128);
    const std::string path = dir.path();
    SteppedChild holder([path](const std::function<void()>& wait_for_step, const std::function<void(char)>& answer) {
      const int handle = os_file_open((path + "/ITEMS.DAT").c_str(), ShareMode::shared);
      answer(handle >= 0 && os_lock_byte(handle, lock_position(shop::item_tag, 0, 1)) == 0 ? 'r' : 'e');
      wait_for_step();
    });
    ASSERT_EQ(holder.answer(), 'r');
    ScopedChdir in_dir(path);
    ASSERT_EQ(isam_open("ZK$.P"), 0);
    Bytes first = shop::item_record({"N09", "nut", "TAN", 0});
    inject_fault(FaultOperation::write, nth);
    const std::int16_t rc = isam_add_record(shop::items, first.data());
    const int writes = fault_call_count(FaultOperation::write);
    clear_faults();
    EXPECT_NE(rc, 0);
    if (rc == status::undo_failed) ++undo_failures;
    EXPECT_EQ(entries_naming_no_record(), "") << "status " << rc;
    Bytes second = shop::item_record({"P10", "nut", "", 0});
    EXPECT_EQ(isam_add_record(shop::items, second.data()), 0);
    Bytes found(shop::item_length);
    if (isam_find_record(shop::item_code, code_key("N09").data(), found.data()) == 0) {
      EXPECT_EQ(shop::item_of(found.data()).code, "N09");
    }
    ASSERT_EQ(isam_close(), 0);
    holder.finish();
    if (writes < nth) break;
  }
  EXPECT_GT(undo_failures, 0) << "no failing write reached the undo";
}

TEST(BusyLocks, OneRegisterBesideIntermittentlyHeldHeaders) { run_and_check(1); }

TEST(BusyLocks, FourRegistersAndAHeaderHolderLoseAndDoubleNothing) { run_and_check(4); }

}  // namespace
