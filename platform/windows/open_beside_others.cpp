// The open of our reading commands beside running registers: GENERIC_READ
// with FILE_SHARE_READ | FILE_SHARE_WRITE, so that the system admits it
// beside shared and read_only openers (neither of which we keep from
// anything they do) and refuses it beside an exclusive one, atomically, as
// for every other open. The handle is a shared handle in all but access:
// reads go to the file, a walk's read-ahead keeps to the shared age bound,
// LockFileEx works on it, and WriteFile refuses it (no write access).
#include <windows.h>

#include <new>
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
  OsHandle* entry = new_handle(&handle);
  if (entry == nullptr) {
    record_file_failure(FileFailure::system_error, "too many open files");
    CloseHandle(file);
    return -1;
  }
  // A walk through this handle reads ahead as a shared handle's does.
  entry->ahead.reset(new (std::nothrow) std::uint8_t[read_ahead_size]);
  if (!entry->ahead) {
    record_file_failure(FileFailure::system_error, "no memory for the read-ahead");
    release_handle(entry);
    CloseHandle(file);
    return -1;
  }
  entry->in_use = true;
  entry->file = file;
  entry->mode = ShareMode::shared;
  entry->file_identity = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  entry->volume = info.dwVolumeSerialNumber;
  char full[MAX_PATH];
  const DWORD n = GetFullPathNameA(name, MAX_PATH, full, nullptr);
  entry->full_path = (n > 0 && n < MAX_PATH) ? std::string(full, n) : std::string(name);
  entry->position = 0;
  entry->written = false;
  entry->ahead_start = 0;
  entry->ahead_length = 0;
  entry->read_end = 0;
  return handle;
}
