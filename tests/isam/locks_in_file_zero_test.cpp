// Every region lock lives on file 0's handle at file number × 2^24 + slot, so
// the locks of file 0's own records and its header lock are bytes at the
// front of file 0 itself: its header and first slots. Where locks bind
// transfers (Windows; a strictly locking network share; the POSIX build with
// TAVREL_TEST_MANDATORY_LOCKS=1) another register holding such a lock keeps
// this one from reading those bytes. Each operation here runs while another
// program holds a record lock whose byte lies in a slot of file 0, file 0's
// header lock and a node lock of its code index, longer than a transfer
// waits: it may meet the locks only as busy statuses (42, 50), which a
// caller waits out as the programs' retry wrappers do, never as a failed
// read or write (36, 37) or any other status; afterwards the set is exact.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/fault_injection.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/other_program.h"
#include "tests/support/test_support.h"

namespace {

using shop::Item;

// Records of 32 bytes begin at 128: the locks of records 128 to 153 lie in
// the first record, those below in the header.
constexpr int item_count = 150;

std::string item_code_of(int n) {
  std::string code = "I" + std::to_string(1000 + n);
  return code.substr(0, 1) + code.substr(2);  // "I000" to "I149"
}

// The statuses a step met on its way, and its last.
struct WaitedOutcome {
  std::set<std::int16_t> met;
  std::int16_t last = -1;
};

// Repeats the step while it reports a busy lock (for at most a minute),
// noting every status it met.
template <typename Step>
WaitedOutcome waiting_out_busy(Step step) {
  WaitedOutcome outcome;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    outcome.last = step();
    outcome.met.insert(outcome.last);
  } while (busy(outcome.last) && std::chrono::steady_clock::now() < give_up);
  return outcome;
}

class LocksInFileZero : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    shop::create_files(dir_.path());
    ASSERT_EQ(isam_open("ZK$.P"), 0) << isam_status << " " << isam_status_file;
    ASSERT_EQ(isam_lock(0), 0);
    for (int n = 0; n < item_count; ++n) add_item(item_code_of(n));
    ASSERT_EQ(isam_close(), 0);
    holder_handle_ = other_.open(dir_.file("ITEMS.DAT"), ShareMode::shared);
    ASSERT_GE(holder_handle_, 0);
  }
  void TearDown() override {
    // A test that failed may have left the set open, or closed it already.
    static_cast<void>(isam_lock(0));
    static_cast<void>(isam_close());
  }

  std::int16_t add_item(const std::string& code) {
    Bytes record = shop::item_record(Item{code, "thing " + code, "", 0});
    const std::int16_t result = isam_add_record(shop::items, record.data());
    if (result == 0) codes_.insert(code);
    return result;
  }

  // The other program takes the locks, and lets them go after `hold` on a
  // thread of its own: the step runs meanwhile.
  template <typename Step>
  WaitedOutcome beside_held_locks(Step step) {
    const std::uint16_t node_length = 128;
    locks_ = {lock_position(shop::items, 130 * shop::item_length, shop::item_length),  // byte 130: the first record's
              lock_position(shop::items, 0, shop::item_length),                       // the header lock
              lock_position(shop::item_code, node_length, node_length)};
    for (std::uint32_t position : locks_) EXPECT_EQ(other_.lock(holder_handle_, position), 0) << position;
    std::thread release([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      for (std::uint32_t position : locks_) other_.unlock(holder_handle_, position);
    });
    WaitedOutcome outcome = waiting_out_busy(step);
    release.join();
    return outcome;
  }

  void expect_only_waits(const WaitedOutcome& outcome, const char* step) {
    EXPECT_EQ(outcome.last, 0) << step;
    for (std::int16_t status : outcome.met)
      EXPECT_TRUE(status == 0 || busy(status)) << step << " met status " << status;
  }

  // Every item the test believes is there, once, and every index agrees.
  void expect_set_exact() {
    std::set<std::string> walked;
    Bytes buffer(shop::item_length + 8, 0);
    std::int16_t rc = isam_first_record(shop::items, buffer.data());
    int records = 0;
    while (rc == 0) {
      walked.insert(shop::item_of(buffer.data()).code);
      ++records;
      rc = isam_next_record(shop::items, buffer.data());
    }
    EXPECT_EQ(rc, status::no_record);
    EXPECT_EQ(records, static_cast<int>(codes_.size()));
    EXPECT_EQ(walked, codes_);
    EXPECT_EQ(data_and_indexes_disagree(shop::items), "");
  }

  TempDir dir_;
  ScopedChdir chdir_{dir_.path()};
  OtherProgram other_;
  int holder_handle_ = -1;
  std::vector<std::uint32_t> locks_;
  std::set<std::string> codes_;
};

TEST_F(LocksInFileZero, OpenWalkFindAddAndDeleteWaitForThemAndLoseNothing) {
  ASSERT_TRUE(other_.running());
  expect_only_waits(beside_held_locks([] { return isam_open("ZK$.P"); }), "open");
  ASSERT_EQ(isam_status, 0);
  ASSERT_EQ(isam_lock(0), 0);

  // A walk in physical order: its read-ahead meets the locked bytes, falls
  // back and, on the first record, which holds byte 130, waits.
  Bytes buffer(shop::item_length + 8, 0);
  std::set<std::string> walked;
  expect_only_waits(beside_held_locks([&] {
                      walked.clear();
                      std::int16_t rc = isam_first_record(shop::items, buffer.data());
                      while (rc == 0) {
                        walked.insert(shop::item_of(buffer.data()).code);
                        rc = isam_next_record(shop::items, buffer.data());
                      }
                      return rc == status::no_record ? std::int16_t{0} : rc;
                    }),
                    "walk");
  EXPECT_EQ(walked, codes_);

  expect_only_waits(beside_held_locks([&] {
                      for (int n = 0; n < item_count; ++n) {
                        const std::int16_t rc =
                            isam_find_record(shop::item_code, code_key(item_code_of(n)).data(), buffer.data());
                        if (rc != 0) return rc;
                        if (shop::item_of(buffer.data()).code != item_code_of(n)) return std::int16_t{-1};
                      }
                      return std::int16_t{0};
                    }),
                    "find");

  // Adds and deletes change file 0's header under its header lock: each
  // failed attempt is taken back whole before the next.
  expect_only_waits(beside_held_locks([&] { return add_item("N001"); }), "add");
  expect_only_waits(beside_held_locks([&] {
                      std::int16_t rc = isam_find_record(shop::item_code, code_key(item_code_of(3)).data(), buffer.data());
                      if (rc == 0) rc = isam_delete_record(shop::items);
                      if (rc == 0) codes_.erase(item_code_of(3));
                      return rc;
                    }),
                    "delete");
  expect_set_exact();
  ASSERT_EQ(isam_close(), 0);

  ASSERT_EQ(isam_open("ZK$.P"), 0);
  expect_set_exact();
}

// Where the system refuses the transfers itself (Windows), the same path is
// taken through injected refusals: a refusal that lasts is a busy status to
// the caller, who waits it out; a refused fill costs nothing.
TEST_F(LocksInFileZero, RefusedTransfersAreBusyNeverFailedReadsOrWrites) {
  ASSERT_TRUE(other_.running());
  // The first reads are the parameter file's (no lock is ever on it); the
  // first read of a keyed file is file 0's header, a data file's header.
  std::int16_t refused_open = 0;
  for (int nth = 1; nth <= 8; ++nth) {
    inject_fault(FaultOperation::read, nth, FaultKind::lock_violation);
    refused_open = isam_open("ZK$.P");
    clear_faults();
    if (refused_open != status::header_record_incomplete) break;
  }
  EXPECT_EQ(refused_open, status::record_locked);
  EXPECT_EQ(isam_status_file, shop::items);
  ASSERT_EQ(isam_open("ZK$.P"), 0);
  ASSERT_EQ(isam_lock(0), 0);
  Bytes buffer(shop::item_length + 8, 0);

  // A find: a refused read of the index is busy as a node is (50), a
  // refused read of the record busy as a record is (42); refusals that go
  // at once are not seen at all.
  const auto find = [&](int n) {
    return isam_find_record(shop::item_code, code_key(item_code_of(n)).data(), buffer.data());
  };
  ASSERT_EQ(find(8), 0);
  clear_faults();
  ASSERT_EQ(find(8), 0);
  const long long reads_of_a_find = fault_call_count(FaultOperation::read);
  ASSERT_GE(reads_of_a_find, 2);
  clear_faults();
  inject_fault(FaultOperation::read, 1, FaultKind::lock_violation);
  EXPECT_EQ(find(8), status::node_locked);
  clear_faults();
  inject_fault(FaultOperation::read, static_cast<int>(reads_of_a_find), FaultKind::lock_violation);
  EXPECT_EQ(find(8), status::record_locked);
  clear_faults();
  inject_faults(FaultOperation::read, 1, 1000, FaultKind::lock_violation_once);
  ASSERT_EQ(find(9), 0);
  EXPECT_EQ(shop::item_of(buffer.data()).code, item_code_of(9));
  clear_faults();

  // A walk whose every fill is refused once reads every record all the same.
  inject_faults(FaultOperation::read, 1, 100000, FaultKind::lock_violation_once);
  std::set<std::string> walked;
  std::int16_t rc = isam_first_record(shop::items, buffer.data());
  while (rc == 0) {
    walked.insert(shop::item_of(buffer.data()).code);
    rc = isam_next_record(shop::items, buffer.data());
  }
  clear_faults();
  EXPECT_EQ(rc, status::no_record);
  EXPECT_EQ(walked, codes_);

  // Adds and deletes whose writes or reads are refused for good fail busy,
  // are taken back, and go through when tried again.
  for (FaultOperation operation : {FaultOperation::write, FaultOperation::read}) {
    for (int nth : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(operation)) + " " + std::to_string(nth));
      const std::string code = "W" + std::to_string(static_cast<int>(operation)) + std::to_string(nth);
      inject_fault(operation, nth, FaultKind::lock_violation);
      const std::int16_t added = add_item(code);
      clear_faults();
      EXPECT_TRUE(added == 0 || busy(added)) << added;
      if (added != 0) {
        EXPECT_EQ(add_item(code), 0);
      }
      ASSERT_EQ(isam_find_record(shop::item_code, code_key(code).data(), buffer.data()), 0);
      inject_fault(operation, nth, FaultKind::lock_violation);
      const std::int16_t deleted = isam_delete_record(shop::items);
      clear_faults();
      EXPECT_TRUE(deleted == 0 || busy(deleted)) << deleted;
      if (deleted != 0) {
        ASSERT_EQ(isam_find_record(shop::item_code, code_key(code).data(), buffer.data()), 0);
        EXPECT_EQ(isam_delete_record(shop::items), 0);
      }
      codes_.erase(code);
    }
  }
  expect_set_exact();
}

}  // namespace
