// Why a call on a name failed, as Windows reports it: the system's errors
// each give the reason the programs print, and a replace refused because
// another program has the file open says "in use", not "permission denied".
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/named_files.h"
#include "platform/os_files.h"
#include "platform/windows/named_open.h"
#include "tests/support/other_program.h"
#include "tests/support/test_support.h"

namespace {

TEST(WindowsFailures, EachSystemErrorGivesItsReason) {
  struct Case {
    DWORD error;
    FileFailure reason;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, FileFailure::no_such_file},
      {ERROR_PATH_NOT_FOUND, FileFailure::no_such_file},
      {ERROR_BAD_NETPATH, FileFailure::no_such_file},
      {ERROR_BAD_NET_NAME, FileFailure::no_such_file},  // a share that is not there
      {ERROR_INVALID_DRIVE, FileFailure::no_such_file},
      {ERROR_ACCESS_DENIED, FileFailure::permission_denied},
      {ERROR_WRITE_PROTECT, FileFailure::read_only_file_system},
      {ERROR_SHARING_VIOLATION, FileFailure::in_use},
      {ERROR_LOCK_VIOLATION, FileFailure::in_use},
      {ERROR_NETNAME_DELETED, FileFailure::system_error},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of_error(c.error), c.reason) << c.error;
}

TEST(WindowsFailures, AReplaceOfAFileOpenElsewhereIsRefusedAsInUse) {
  TempDir dir;
  const std::string from = dir.file("NEW.DAT");
  const std::string to = dir.file("OLD.DAT");
  write_file_bytes(from, to_bytes("new"));
  write_file_bytes(to, to_bytes("old"));
  {
    OtherProgram other;
    ASSERT_GE(other.open(to, ShareMode::shared), 0);
    ASSERT_EQ(os_file_replace(from.c_str(), to.c_str()), -1);
    EXPECT_EQ(os_last_file_failure().kind, FileFailure::in_use)
        << file_failure_text(os_last_file_failure());
    other.finish();
  }
  EXPECT_EQ(read_file_bytes(to), to_bytes("old"));
  ASSERT_EQ(os_file_replace(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(read_file_bytes(to), to_bytes("new"));
}

}  // namespace
