// Transfers that meet another handle's lock, where locks bind transfers
// (Windows; a network share that enforces them): the transfer waits a
// bounded time and then reports os_transfer_locked, never a plain failure;
// a read-ahead fill that meets one reads just the bytes asked for. The
// system's refusal is injected (ERROR_LOCK_VIOLATION, EACCES) so this runs
// on every system, Wine included; with TAVREL_TEST_MANDATORY_LOCKS=1 the
// POSIX build refuses transfers over real locks of other handles too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "tests/platform/byte_patterns.h"
#include "tests/platform/transfer_call.h"
#include "tests/support/other_program.h"
#include "tests/platform/lock_test_mode.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint32_t locked_file_size = 200 * 1024;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class TransferLockViolation : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    path_ = dir_.file("LOCKED.DAT");
    contents_ = pattern_13_509(locked_file_size);
    write_file_bytes(path_, contents_);
  }
  void TearDown() override { clear_faults(); }

  TempDir dir_;
  std::string path_;
  Bytes contents_;
};


struct ViolationCase {
  const char* name;
  ShareMode mode;
  TransferCall call;
  FaultKind kind;
  bool busy;  // os_transfer_locked after the wait, else the bytes
};

// Every way a transfer reaches the system: plain reads and walks on shared,
// read_only and exclusive handles (the walks through the read-ahead fill),
// and writes. A violation that persists ends in the busy result after about
// the wait; one that goes at once costs a fill nothing but its fall-back.
const ViolationCase violation_cases[] = {
    {"shared read, lasting", ShareMode::shared, TransferCall::read, FaultKind::lock_violation, true},
    {"shared read, gone at once", ShareMode::shared, TransferCall::read, FaultKind::lock_violation_once, false},
    {"shared walk, lasting", ShareMode::shared, TransferCall::walk_read, FaultKind::lock_violation, true},
    {"shared walk fill, falls back", ShareMode::shared, TransferCall::walk_read, FaultKind::lock_violation_once, false},
    {"shared walk in place, falls back", ShareMode::shared, TransferCall::walk_in_place, FaultKind::lock_violation_once,
     false},
    {"read_only walk fill, falls back", ShareMode::read_only, TransferCall::walk_read, FaultKind::lock_violation_once,
     false},
    {"read_only read, lasting", ShareMode::read_only, TransferCall::read, FaultKind::lock_violation, true},
    {"exclusive walk fill, falls back", ShareMode::exclusive, TransferCall::walk_read, FaultKind::lock_violation_once,
     false},
    {"shared write, lasting", ShareMode::shared, TransferCall::write, FaultKind::lock_violation, true},
    {"shared write, gone at once", ShareMode::shared, TransferCall::write, FaultKind::lock_violation_once, false},
};

TEST_F(TransferLockViolation, WaitsThenReportsBusyAndAFillFallsBack) {
  constexpr std::uint32_t at = 0;  // where every handle's walk fills its buffer
  constexpr std::uint32_t count = 512;
  for (const ViolationCase& c : violation_cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes(path_, contents_);
    const int h = os_file_open(path_.c_str(), c.mode);
    ASSERT_GE(h, 0);
    ASSERT_EQ(os_file_seek(h, at), 0);
    const FaultOperation operation = c.call == TransferCall::write ? FaultOperation::write : FaultOperation::read;
    inject_fault(operation, 1, c.kind);
    Bytes data(count, 0);
    const Bytes written(count, 0x5A);
    const std::uint8_t* where = nullptr;
    const auto start = Clock::now();
    int n = -1;
    switch (c.call) {
      case TransferCall::read: n = os_file_read(h, data.data(), count); break;
      case TransferCall::walk_read: n = os_file_read_ahead(h, data.data(), count); break;
      case TransferCall::walk_in_place: n = os_file_read_ahead_in_place(h, data.data(), count, &where); break;
      case TransferCall::write: n = os_file_write(h, written.data(), count); break;
    }
    const double waited = seconds_since(start);
    if (c.busy) {
      EXPECT_EQ(n, os_transfer_locked);
      EXPECT_GE(waited, 0.9);  // the wait was made
      EXPECT_LT(waited, 5.0);  // and it ended
    } else {
      EXPECT_EQ(n, static_cast<int>(count));
      EXPECT_LT(waited, 0.9);
      if (c.call == TransferCall::write) {
        const Bytes now = read_file_bytes(path_);
        ASSERT_GE(now.size(), at + count);
        EXPECT_EQ(std::memcmp(now.data() + at, written.data(), count), 0);
      } else {
        const std::uint8_t* got = c.call == TransferCall::walk_in_place ? where : data.data();
        EXPECT_EQ(std::memcmp(got, contents_.data() + at, count), 0);
      }
    }
    // The handle is where it was (busy) or after the bytes, and goes on
    // reading what the file holds.
    Bytes next(count, 0);
    ASSERT_EQ(os_file_read(h, next.data(), count), static_cast<int>(count));
    const std::uint32_t next_at = c.busy ? at : at + count;
    const Bytes now = read_file_bytes(path_);
    EXPECT_EQ(std::memcmp(next.data(), now.data() + next_at, count), 0);
    if (c.call == TransferCall::write && c.busy) {
      EXPECT_EQ(now, contents_);  // a refused write wrote nothing
    }
    EXPECT_EQ(os_file_close(h), 0);
  }
}

// After a fill fell back, a walk goes on through the file with every byte
// right, whether the next fills meet the lock again or not.
TEST_F(TransferLockViolation, AWalkPastARefusedFillReadsEveryByte) {
  const int h = os_file_open(path_.c_str(), ShareMode::shared);
  ASSERT_GE(h, 0);
  ASSERT_EQ(os_file_seek(h, 0), 0);
  inject_fault(FaultOperation::read, 3, FaultKind::lock_violation_once);
  inject_fault(FaultOperation::read, 4, FaultKind::lock_violation_once);
  constexpr std::uint32_t record = 100;
  Bytes walked;
  Bytes data(record, 0);
  for (;;) {
    const int n = os_file_read_ahead(h, data.data(), record);
    ASSERT_GE(n, 0);
    walked.insert(walked.end(), data.begin(), data.begin() + n);
    if (n < static_cast<int>(record)) break;
  }
  EXPECT_EQ(walked, contents_);
  EXPECT_EQ(os_file_close(h), 0);
}

// The test mode of the POSIX build: a real lock of another handle, in another
// program or in this one, refuses the transfers that cover its byte and
// nothing else.
TEST_F(TransferLockViolation, LocksOfOtherHandlesBindTransfersInTheTestMode) {
#ifdef _WIN32
  GTEST_SKIP() << "the test mode is the POSIX build's; Windows enforces the locks itself";
#endif
  if (!locks_bind_transfers_here()) GTEST_SKIP() << "TAVREL_TEST_MANDATORY_LOCKS=1 is not set";
  constexpr std::uint32_t locked_byte = 5000;
  OtherProgram other;
  ASSERT_TRUE(other.running());
  const int theirs = other.open(path_, ShareMode::shared);
  ASSERT_GE(theirs, 0);
  ASSERT_EQ(other.lock(theirs, locked_byte), 0);

  const int mine = os_file_open(path_.c_str(), ShareMode::shared);
  const int second = os_file_open(path_.c_str(), ShareMode::shared);
  ASSERT_GE(mine, 0);
  ASSERT_GE(second, 0);
  Bytes data(100, 0);
  // Over the byte: refused, after the wait.
  ASSERT_EQ(os_file_seek(mine, locked_byte - 50), 0);
  EXPECT_EQ(os_file_read(mine, data.data(), 100), os_transfer_locked);
  EXPECT_EQ(os_file_write(mine, data.data(), 100), os_transfer_locked);
  // Beside it: read as ever; a walk's fill that would cover it falls back.
  ASSERT_EQ(os_file_seek(mine, locked_byte + 1), 0);
  EXPECT_EQ(os_file_read(mine, data.data(), 100), 100);
  ASSERT_EQ(os_file_seek(mine, 0), 0);
  const auto start = Clock::now();
  EXPECT_EQ(os_file_read_ahead(mine, data.data(), 100), 100);
  EXPECT_LT(seconds_since(start), 0.9);
  EXPECT_EQ(std::memcmp(data.data(), contents_.data(), 100), 0);

  // A lock of this program's own other handle binds as well; the holder's
  // own transfers pass.
  ASSERT_EQ(other.unlock(theirs, locked_byte), 0);
  ASSERT_EQ(os_lock_byte(second, locked_byte), 0);
  ASSERT_EQ(os_file_seek(mine, locked_byte), 0);
  EXPECT_EQ(os_file_read(mine, data.data(), 1), os_transfer_locked);
  ASSERT_EQ(os_file_seek(second, locked_byte), 0);
  EXPECT_EQ(os_file_read(second, data.data(), 1), 1);
  ASSERT_EQ(os_unlock_byte(second, locked_byte), 0);
  ASSERT_EQ(os_file_seek(mine, locked_byte), 0);
  EXPECT_EQ(os_file_read(mine, data.data(), 1), 1);
  EXPECT_EQ(os_file_close(mine), 0);
  EXPECT_EQ(os_file_close(second), 0);
}

}  // namespace
