// The lock-retry wrappers in lock mode 2 on a small database: lock attempts
// made to fail by fault injection, and a record held by another process.
#include "tools/common/retry_wrappers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "file/region_locks.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "tests/programs/tavrel_test_db.h"
#include "tests/support/test_support.h"
#include "tools/common/console_routines.h"

namespace {

constexpr FileNumber inventory = 1;
constexpr std::uint32_t first_slot = 512;  // Inventory records are 512 bytes long

class RetryWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    create_test_database(dir_.path());
    ASSERT_EQ(add_test_records(dir_.path(), RecordType::Inventory,
                          {clean_record(RecordType::Inventory, "   101"),
                           clean_record(RecordType::Inventory, "   102")}),
              0);
    chdir_ = std::make_unique<ScopedChdir>(dir_.path());
    ASSERT_EQ(isam_open("ZK$.P"), 0);
    ASSERT_EQ(isam_lock(2), 0);
    clear_faults();
  }
  void TearDown() override {
    clear_faults();
    static_cast<void>(isam_lock(0));  // cleanup: mode 0 always gives 0
    static_cast<void>(isam_close());  // cleanup: the test may have closed the set
  }
  // Runs `step` and returns what it printed.
  template <typename Step>
  std::string output_of(Step step) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    step();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string key_read() const { return std::string(buffer_, buffer_ + 6); }

  TempDir dir_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::uint8_t buffer_[512] = {};
};

TEST_F(RetryWrappers, NoticeOnlyOnceAllOf900AttemptsFailed) {
  const struct {
    int refusals;
    std::string printed;
  } cases[] = {{10, ""}, {899, ""}, {900, lock_notice}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusals);
    // Start each case holding no record locks.
    ASSERT_EQ(isam_lock(0), 0);
    ASSERT_EQ(isam_lock(2), 0);
    clear_faults();
    inject_faults(FaultOperation::lock, 1, c.refusals);
    std::int16_t result = -1;
    EXPECT_EQ(output_of([&] { result = first_record_retrying(inventory, buffer_); }), c.printed);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(key_read(), "   101");
    EXPECT_EQ(fault_call_count(FaultOperation::lock), c.refusals + 1);
  }
}

TEST_F(RetryWrappers, LongWaitShowsTheNoticeOnceAndGoesOnWithoutLimit) {
  ASSERT_EQ(first_record_retrying(inventory, buffer_), 0);
  clear_faults();
  inject_faults(FaultOperation::lock, 1, 2500);
  std::int16_t result = -1;
  EXPECT_EQ(output_of([&] { result = next_record_retrying(inventory, buffer_); }), lock_notice);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(key_read(), "   102");
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 2501);
}

TEST_F(RetryWrappers, OtherFailuresAreReturnedAtOnce) {
  ASSERT_EQ(first_record_retrying(inventory, buffer_), 0);
  // A failed read of the next slot ends the scan (101); one more attempt
  // would have read the record.
  inject_fault(FaultOperation::read, 1);
  std::int16_t result = -1;
  EXPECT_EQ(output_of([&] { result = next_record_retrying(inventory, buffer_); }), "");
  EXPECT_EQ(result, status::no_record);
  EXPECT_EQ(isam_status, status::no_record);
  // The real end of the file.
  ASSERT_EQ(next_record_retrying(inventory, buffer_), 0);
  EXPECT_EQ(next_record_retrying(inventory, buffer_), status::no_record);
}

TEST_F(RetryWrappers, OtherFailureAfterTheNoticeIsReturned) {
  ASSERT_EQ(first_record_retrying(inventory, buffer_), 0);
  // Every attempt reads the slot's first byte before it tries the lock; the
  // 950th attempt's read fails.
  inject_faults(FaultOperation::lock, 1, 5000);
  int reads_before = fault_call_count(FaultOperation::read);
  inject_fault(FaultOperation::read, 950);
  std::int16_t result = -1;
  EXPECT_EQ(output_of([&] { result = next_record_retrying(inventory, buffer_); }), lock_notice);
  EXPECT_EQ(result, status::no_record);
  EXPECT_EQ(fault_call_count(FaultOperation::read) - reads_before, 950);
}

TEST_F(RetryWrappers, UpdateLockIsTakenAndReleased) {
  ASSERT_EQ(isam_lock(0), 0);
  std::int16_t result = -1;
  EXPECT_EQ(output_of([&] { result = lock_for_update(); }), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(isam_lock_mode, 2);
  // Records read now are locked; the release drops them all.
  ASSERT_EQ(first_record_retrying(inventory, buffer_), 0);
  EXPECT_EQ(isam_lock(2), status::locks_still_held);
  release_update_lock();
  EXPECT_EQ(isam_lock_mode, 0);
  EXPECT_EQ(isam_lock(2), 0);
}

TEST_F(RetryWrappers, RecordHeldByAnotherProcessIsWaitedFor) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Every region lock lies on file 0's handle.
    int handle = os_file_open(system_file_name, ShareMode::shared);
    if (handle < 0 || os_lock_byte(handle, lock_position(inventory, first_slot, 512)) != 0)
      _exit(1);
    if (::write(ready[1], "L", 1) != 1) _exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The child ends next, and its locks with it.
    static_cast<void>(os_unlock_byte(handle, lock_position(inventory, first_slot, 512)));
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  std::int16_t result = -1;
  auto start = std::chrono::steady_clock::now();
  std::string printed = output_of([&] { result = first_record_retrying(inventory, buffer_); });
  auto waited = std::chrono::steady_clock::now() - start;
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(key_read(), "   101");
  EXPECT_EQ(printed, lock_notice);
  EXPECT_GT(waited, std::chrono::milliseconds(100));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(UpdateBracket, HoldsTheBreakUntilTheRelease) {
  ChildOutcome child = run_in_child([](int out) {
    lock_for_update();
    ::raise(SIGINT);
    if (!report(out, "updated")) _exit(3);
    release_update_lock();
    if (!report(out, " and went on")) _exit(3);
  });
  EXPECT_EQ(child.reported, "updated");
  EXPECT_EQ(child.signal, SIGINT);
}

}  // namespace
