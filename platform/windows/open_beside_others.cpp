// The open of our reading commands beside running registers: GENERIC_READ
// with FILE_SHARE_READ | FILE_SHARE_WRITE, so that the system admits it
// beside shared and read_only openers (neither of which we keep from
// anything they do) and refuses it beside an exclusive one, atomically, as
// for every other open. The handle is a shared handle in all but access:
// reads go to the file, a walk's read-ahead keeps to the shared age bound,
// LockFileEx works on it, and WriteFile refuses it (no write access).
#include <windows.h>

#include <string>

#include "platform/fault_points.h"
#include "platform/os_files.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/named_open.h"

int os_file_open_beside_others(const char* name) {
  if (fault_point(FaultOperation::open) != FaultOutcome::none) {
    record_file_failure(FileFailure::system_error, "a simulated failure");
    return -1;
  }
  HANDLE file = open_named(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!is_regular_file(file) || !GetFileInformationByHandle(file, &info)) {
    CloseHandle(file);
    return -1;
  }
  int handle = -1;
  // A walk through this handle reads ahead as a shared handle's does.
  OsHandle* entry = claim_handle(&handle, ShareMode::shared, true);
  if (entry == nullptr) {
    CloseHandle(file);
    return -1;
  }
  entry->file = file;
  entry->file_identity = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  entry->volume = info.dwVolumeSerialNumber;
  // The full path however long, as os_file_open keeps it.
  const std::string full = full_path_name(name);
  entry->full_path = full.empty() ? std::string(name) : full;
  return handle;
}
