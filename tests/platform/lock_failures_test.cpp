// What a refused lock or unlock call says: only the system's "another handle
// holds it" is a busy byte; a lost network drive and every other refusal
// are told apart from it, since waiting clears neither.
#include <gtest/gtest.h>

#include <limits>

#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

struct LockFailureCase {
  const char* error;  // this system's name of the error
  int lock;           // what os_lock_byte gives
  int unlock;         // what os_unlock_byte gives
};

#ifdef _WIN32
constexpr LockFailureCase lock_failure_cases[] = {
    {"ERROR_LOCK_VIOLATION", os_lock_busy, os_lock_failed},
    {"ERROR_NETNAME_DELETED", os_lock_drive_lost, os_lock_drive_lost},
    {"ERROR_UNEXP_NET_ERR", os_lock_drive_lost, os_lock_drive_lost},
    {"ERROR_BAD_NET_NAME", os_lock_drive_lost, os_lock_drive_lost},
    {"ERROR_NETWORK_UNREACHABLE", os_lock_drive_lost, os_lock_drive_lost},
    {"ERROR_VC_DISCONNECTED", os_lock_drive_lost, os_lock_drive_lost},
    {"ERROR_DEV_NOT_EXIST", os_lock_drive_lost, os_lock_drive_lost},
    {"ERROR_SHARING_VIOLATION", os_lock_failed, os_lock_failed},
    {"ERROR_LOCK_FAILED", os_lock_failed, os_lock_failed},
    {"ERROR_NOT_ENOUGH_MEMORY", os_lock_failed, os_lock_failed},
    {"ERROR_INVALID_HANDLE", os_lock_failed, os_lock_failed},
};
#else
constexpr LockFailureCase lock_failure_cases[] = {
    {"EAGAIN", os_lock_busy, os_lock_failed},
    {"EACCES", os_lock_busy, os_lock_failed},
    {"ESTALE", os_lock_drive_lost, os_lock_drive_lost},
    {"EIO", os_lock_drive_lost, os_lock_drive_lost},
    {"ENOTCONN", os_lock_drive_lost, os_lock_drive_lost},
    {"EHOSTDOWN", os_lock_drive_lost, os_lock_drive_lost},
    {"ECONNRESET", os_lock_drive_lost, os_lock_drive_lost},
    {"ETIMEDOUT", os_lock_drive_lost, os_lock_drive_lost},
    {"ENOLCK", os_lock_failed, os_lock_failed},
    {"EINVAL", os_lock_failed, os_lock_failed},
    {"EBADF", os_lock_failed, os_lock_failed},
};
#endif

class LockFailures : public ::testing::TestWithParam<ShareMode> {
 protected:
  void SetUp() override {
    write_file_bytes(path, to_bytes("0123456789"));
    handle = os_file_open(path.c_str(), GetParam());
    ASSERT_GE(handle, 0);
    clear_faults();
  }
  void TearDown() override {
    clear_faults();
    static_cast<void>(os_file_close(handle));  // the faults of the test may have closed it
  }
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  int handle = -1;
};

TEST_P(LockFailures, OnlyAnotherHoldersLockIsBusy) {
  for (const LockFailureCase& c : lock_failure_cases) {
    const int code = os_error_code(c.error);
    ASSERT_NE(code, 0) << c.error;
    inject_system_errors(FaultOperation::lock, 1, 1, code);
    EXPECT_EQ(os_lock_byte(handle, 4), c.lock) << c.error;
    // The refused lock holds nothing: the next call takes the byte.
    ASSERT_EQ(os_lock_byte(handle, 4), 0) << c.error;
    inject_system_errors(FaultOperation::unlock, 1, 1, code);
    EXPECT_EQ(os_unlock_byte(handle, 4), c.unlock) << c.error;
    ASSERT_EQ(os_unlock_byte(handle, 4), 0) << c.error;
  }
  // A lasting refusal stays one, call after call.
  inject_system_errors(FaultOperation::lock, 1, std::numeric_limits<int>::max(),
                       os_error_code(lock_failure_cases[2].error));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(os_lock_byte(handle, 4), os_lock_drive_lost);
  // An injected system error is a plain failure for the other operations.
  inject_system_errors(FaultOperation::seek, 1, 1, os_error_code(lock_failure_cases[2].error));
  EXPECT_EQ(os_file_seek(handle, 1), -1);
  EXPECT_EQ(os_error_code("NO_SUCH_ERROR"), 0);
}

// A read_only handle locks by a read lock and a test for other holders: a
// refusal of either says the same.
INSTANTIATE_TEST_SUITE_P(Modes, LockFailures,
                         ::testing::Values(ShareMode::shared, ShareMode::read_only),
                         [](const ::testing::TestParamInfo<ShareMode>& info) {
                           return info.param == ShareMode::shared ? "shared" : "read_only";
                         });

}  // namespace
