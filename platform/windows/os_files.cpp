// Opening, closing and positioned transfers over Windows file handles.
//
// Sharing modes are the system's own: CreateFile's share flags refuse an open
// that conflicts with any open handle of the file, in this program or
// another, on this machine or on a network share, and the system decides it
// atomically. Every handle keeps its own position; each transfer names its
// offset in an OVERLAPPED record (the handles are synchronous, so the call
// still waits), so no two handles of one file disturb each other and a seek
// costs no system call. Files are opened as binary byte streams: nothing here
// translates line ends.
//
// The transfers and the read-ahead are the same on every system
// (platform/transfers.cpp, read_ahead.h); this file gives them ReadFile and
// WriteFile. Windows maps nothing for scattered reads (a mapping would keep
// the file from being cut or grown by SetEndOfFile), so they go to the
// system, and the buffer of an exclusive or read_only handle needs no proof
// of the file's length before it hands its bytes out: the share flags let no
// other handle write such a file, so nobody can cut it behind our back.
#include <windows.h>

#include <chrono>

#include "platform/fault_points.h"
#include "platform/os_files.h"
#include "platform/system_transfers.h"
#include "platform/windows/flush_keeping.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/named_open.h"
#include "platform/windows/network_errors.h"

namespace {

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// What the opener may do, and what it lets others do at the same time.
DWORD access_of(ShareMode mode) {
  return mode == ShareMode::read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
}
DWORD sharing_of(ShareMode mode) {
  switch (mode) {
    case ShareMode::shared: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case ShareMode::read_only: return FILE_SHARE_READ;
    case ShareMode::exclusive: return 0;
  }
  return 0;
}

// The name the deferred flush reopens the file by: the full path, however
// long (a relative name would name another file once the working directory
// changed).
std::string full_path_of(const char* name) {
  std::string full = full_path_name(name);
  return full.empty() ? std::string(name) : full;
}

}  // namespace

int os_file_open(const char* name, ShareMode mode) {
  if (fault_point(FaultOperation::open) != FaultOutcome::none) {
    record_file_failure(FileFailure::system_error, "a simulated failure");
    return -1;
  }
  HANDLE file = open_named(name, access_of(mode), sharing_of(mode), OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return -1;

  // Only plain disk files: not a device name (CON, NUL, COM1) or a pipe.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!is_regular_file(file) || !GetFileInformationByHandle(file, &info)) {
    CloseHandle(file);
    return -1;
  }
  return hand_out_entry(mode, true, [file] { CloseHandle(file); }, [&](OsHandle& entry) {
    entry.file = file;
    entry.file_identity = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    entry.volume = info.dwVolumeSerialNumber;
    entry.full_path = full_path_of(name);
  });
}

// An injected failure still releases the handle: the caller cannot do
// anything useful with it any more. Closing drops the handle's region locks.
int os_file_close(int handle) {
  bool fail = fault_point(FaultOperation::close) != FaultOutcome::none;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  if (entry->written) note_written_file_closed(*entry);
  HANDLE file = entry->file;
  release_handle(entry);
  bool closed = CloseHandle(file) != 0;
  return (fail || !closed) ? -1 : 0;
}

SystemTransfer system_read(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                           std::uint64_t offset) {
  OVERLAPPED where = at_offset(offset);
  DWORD n = 0;
  if (!ReadFile(entry.file, buffer, count, &n, &where))
    return {transfer_error_end(entry, static_cast<int>(GetLastError())), 0};
  return {TransferEnd::moved, n};
}

SystemTransfer system_write(OsHandle& entry, const std::uint8_t* buffer, std::uint32_t count,
                            std::uint64_t offset) {
  OVERLAPPED where = at_offset(offset);
  DWORD n = 0;
  if (!WriteFile(entry.file, buffer, count, &n, &where))
    return {transfer_error_end(entry, static_cast<int>(GetLastError())), 0};
  return {TransferEnd::moved, n};
}

// ERROR_LOCK_VIOLATION: the system refuses a transfer over a byte locked
// through another handle, in this program or another.
TransferEnd transfer_error_end(const OsHandle&, int code) {
  const auto error = static_cast<DWORD>(code);
  if (error == ERROR_HANDLE_EOF) return TransferEnd::end_of_file;
  if (error == ERROR_LOCK_VIOLATION) return TransferEnd::lock_violation;
  if (network_error(error)) return TransferEnd::drive_lost;
  return TransferEnd::failed;
}

std::int64_t walk_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void pause_transfer_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

// No mapping: every scattered read goes to the system, and nobody can cut a
// file behind an exclusive or read_only handle.
bool read_mapped(OsHandle&, std::uint8_t*, std::uint32_t) { return false; }
bool read_shared_mapped(OsHandle&, std::uint8_t*, std::uint32_t) { return false; }
void before_scattered_read(OsHandle&, std::uint32_t) {}
bool ahead_still_in_file(OsHandle&, std::uint64_t) { return true; }
void note_written(OsHandle&, std::uint64_t) {}

std::int64_t os_file_length(int handle) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(entry->file, &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}
