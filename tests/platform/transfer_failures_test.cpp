// What a read or write that the system fails says: a lost network drive is
// os_transfer_drive_lost, at once, from a read-ahead fill too; another
// handle's lock is the bounded wait (transfer_lock_violation_test.cpp);
// every other failure stays a plain -1. Nothing moves: the handle's
// position stays, and a refused write leaves the file as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "tests/platform/byte_patterns.h"
#include "tests/platform/transfer_call.h"
#include "tests/support/test_support.h"

namespace {

struct TransferFailureCase {
  const char* error;  // this system's name of the error
  int result;         // what the transfer gives
};

#ifdef _WIN32
constexpr TransferFailureCase transfer_failure_cases[] = {
    {"ERROR_NETNAME_DELETED", os_transfer_drive_lost},
    {"ERROR_UNEXP_NET_ERR", os_transfer_drive_lost},
    {"ERROR_BAD_NET_NAME", os_transfer_drive_lost},
    {"ERROR_BAD_NETPATH", os_transfer_drive_lost},
    {"ERROR_NETWORK_UNREACHABLE", os_transfer_drive_lost},
    {"ERROR_VC_DISCONNECTED", os_transfer_drive_lost},
    {"ERROR_DEV_NOT_EXIST", os_transfer_drive_lost},
    {"ERROR_GEN_FAILURE", -1},
    {"ERROR_ACCESS_DENIED", -1},
    {"ERROR_NOT_ENOUGH_MEMORY", -1},
    {"ERROR_INVALID_HANDLE", -1},
};
#else
constexpr TransferFailureCase transfer_failure_cases[] = {
    {"ESTALE", os_transfer_drive_lost},
    {"ENOTCONN", os_transfer_drive_lost},
    {"EHOSTDOWN", os_transfer_drive_lost},
    {"ECONNRESET", os_transfer_drive_lost},
    {"ETIMEDOUT", os_transfer_drive_lost},
    {"EREMOTEIO", os_transfer_drive_lost},
    // A disk's EIO (the test's files are on a local file system) is a failure
    // of the disk, not of a network.
    {"EIO", -1},
    {"EINVAL", -1},
    {"EBADF", -1},
    {"ENOMEM", -1},
};
#endif


struct CallCase {
  const char* name;
  ShareMode mode;
  TransferCall call;
};

constexpr CallCase calls[] = {
    {"shared read", ShareMode::shared, TransferCall::read},
    {"shared walk", ShareMode::shared, TransferCall::walk_read},
    {"shared walk in place", ShareMode::shared, TransferCall::walk_in_place},
    {"shared write", ShareMode::shared, TransferCall::write},
    {"exclusive read", ShareMode::exclusive, TransferCall::read},
    {"exclusive walk", ShareMode::exclusive, TransferCall::walk_read},
    {"exclusive write", ShareMode::exclusive, TransferCall::write},
    {"read_only read", ShareMode::read_only, TransferCall::read},
    {"read_only walk in place", ShareMode::read_only, TransferCall::walk_in_place},
};

int transfer(TransferCall call, int handle, std::uint8_t* buffer, std::uint32_t count) {
  const std::uint8_t* where = nullptr;
  switch (call) {
    case TransferCall::read: return os_file_read(handle, buffer, count);
    case TransferCall::walk_read: return os_file_read_ahead(handle, buffer, count);
    case TransferCall::walk_in_place: {
      const int n = os_file_read_ahead_in_place(handle, buffer, count, &where);
      if (n > 0 && where != buffer) std::memcpy(buffer, where, static_cast<std::size_t>(n));
      return n;
    }
    case TransferCall::write: return os_file_write(handle, buffer, count);
  }
  return -1;
}

class TransferFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    path_ = dir_.file("REMOTE.DAT");
    contents_ = pattern_7_251(100 * 1024);
    write_file_bytes(path_, contents_);
  }
  void TearDown() override { clear_faults(); }

  TempDir dir_;
  std::string path_;
  Bytes contents_;
};

TEST_F(TransferFailures, ALostDriveIsToldApartAndEndsAtOnce) {
  constexpr std::uint32_t at = 40 * 1024;
  constexpr std::uint32_t count = 300;
  for (const CallCase& c : calls) {
    for (const TransferFailureCase& e : transfer_failure_cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + e.error);
      const int code = os_error_code(e.error);
      ASSERT_NE(code, 0);
      const int handle = os_file_open(path_.c_str(), c.mode);
      ASSERT_GE(handle, 0);
      // A plain read first, so that the failing call goes on from where it
      // ended: a walk's read there fills the read-ahead.
      Bytes first(count);
      ASSERT_EQ(os_file_seek(handle, at - count), 0);
      ASSERT_EQ(os_file_read(handle, first.data(), count), static_cast<int>(count));

      Bytes buffer(count, 0x5A);
      const auto start = std::chrono::steady_clock::now();
      inject_system_errors(c.call == TransferCall::write ? FaultOperation::write : FaultOperation::read, 1, 1,
                           code);
      EXPECT_EQ(transfer(c.call, handle, buffer.data(), count), e.result);
      // No wait: the lock violation's second of patience is not spent here.
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);

      // The position did not move, and the bytes there are as they were.
      Bytes again(count);
      ASSERT_EQ(transfer(c.call == TransferCall::write ? TransferCall::read : c.call, handle, again.data(), count),
                static_cast<int>(count));
      EXPECT_TRUE(std::equal(again.begin(), again.end(), contents_.begin() + at));
      ASSERT_EQ(os_file_close(handle), 0);
      EXPECT_EQ(read_file_bytes(path_), contents_);
    }
  }
}

// The network errors a lasting loss gives call after call stay a lost
// drive; a read or write with no fault armed after it goes through.
TEST_F(TransferFailures, ALastingLossStaysOne) {
  const int handle = os_file_open(path_.c_str(), ShareMode::shared);
  ASSERT_GE(handle, 0);
  inject_system_errors(FaultOperation::read, 1, 3, os_error_code(transfer_failure_cases[0].error));
  Bytes buffer(64);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(os_file_seek(handle, 0), 0);
    EXPECT_EQ(os_file_read(handle, buffer.data(), 64), os_transfer_drive_lost) << i;
  }
  ASSERT_EQ(os_file_seek(handle, 0), 0);
  EXPECT_EQ(os_file_read(handle, buffer.data(), 64), 64);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), contents_.begin()));
  ASSERT_EQ(os_file_close(handle), 0);
}

}  // namespace
