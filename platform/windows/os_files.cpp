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
// The read-ahead buffer works as on the other systems (see the README of
// this layer): exclusive and read_only handles, whose files no other program
// can write, serve every read they can from it, refilled only for reads that
// look like a walk in physical order and kept equal to the file by every
// write through the handle. Shared handles use it only for
// os_file_read_ahead, and every other transfer through them empties it
// first; a walk is answered from it only while the fill is a few
// milliseconds old, so that a walk resumed after a pause (an operator's
// prompt) reads the file afresh. (The other systems also map such files for scattered reads; here a
// mapping would keep the file from being cut or grown by SetEndOfFile, so
// scattered reads go to the system.) Nor does the buffer of an exclusive or
// read_only handle need the proof of the file's length the other systems
// make before they hand its bytes out: the share flags let no other handle
// write such a file, so nobody can cut it behind our back.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/fault_points.h"
#include "platform/os_files.h"
#include "platform/transfer_locks.h"
#include "platform/windows/flush_keeping.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/named_open.h"

namespace {

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Lock violations a test injected into the transfer in progress.
InjectedLockViolations injected_violations;

// ReadFile and WriteFile, with the injected violations in front: such a
// transfer fails with ERROR_LOCK_VIOLATION as the system's own would.
bool system_read(HANDLE file, std::uint8_t* buffer, std::uint32_t count, DWORD* n, OVERLAPPED* where) {
  if (injected_violations.take()) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return false;
  }
  return ReadFile(file, buffer, count, n, where) != 0;
}

bool system_write(HANDLE file, const std::uint8_t* buffer, std::uint32_t count, DWORD* n,
                  OVERLAPPED* where) {
  if (injected_violations.take()) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return false;
  }
  return WriteFile(file, buffer, count, n, where) != 0;
}

// The wait of one transfer for another handle's lock in its way: true after
// a pause while the patience lasts, false once it is used up.
class LockWait {
 public:
  bool pause() {
    const auto now = std::chrono::steady_clock::now();
    if (attempts_ == 0) started_ = now;
    if (now - started_ >= std::chrono::milliseconds(lock_violation_patience_ms)) return false;
    Sleep(static_cast<DWORD>(lock_violation_pause_ms(attempts_++)));
    return true;
  }

 private:
  int attempts_ = 0;
  std::chrono::steady_clock::time_point started_{};
};

// Whether a transfer that meets another handle's lock waits for it
// (plain transfers) or reports it at once (read-ahead fills, which fall
// back to the bytes asked for).
enum class OnLock { wait, report };

// Reads until count bytes, the end of the file or an error. The count read;
// -1 when an error came before any byte; os_transfer_locked when another
// handle's lock stayed in the way (ERROR_LOCK_VIOLATION: the system refuses
// a transfer over a byte locked through another handle, in this program or
// another).
long read_fully(HANDLE file, std::uint8_t* buffer, std::uint32_t count, std::uint64_t offset,
                OnLock on_lock = OnLock::wait) {
  std::uint32_t done = 0;
  LockWait wait;
  while (done < count) {
    OVERLAPPED where = at_offset(offset + done);
    DWORD n = 0;
    if (!system_read(file, buffer + done, count - done, &n, &where)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      if (error == ERROR_LOCK_VIOLATION) {
        if (on_lock == OnLock::wait && wait.pause()) continue;
        return os_transfer_locked;
      }
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  return static_cast<long>(done);
}

long write_fully(HANDLE file, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint64_t offset) {
  std::uint32_t done = 0;
  LockWait wait;
  while (done < count) {
    OVERLAPPED where = at_offset(offset + done);
    DWORD n = 0;
    if (!system_write(file, buffer + done, count - done, &n, &where)) {
      if (GetLastError() == ERROR_LOCK_VIOLATION) {
        if (wait.pause()) continue;
        return os_transfer_locked;
      }
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<long>(done);
}

// Fills the buffer from the handle's position; the count read, -1, or
// os_transfer_locked at once when another handle holds a byte of the 64 KiB
// (the caller then reads just what it was asked).
long fill_ahead(OsHandle& entry) {
  entry.ahead_length = 0;
  long n = read_fully(entry.file, entry.ahead.get(), read_ahead_size, entry.position, OnLock::report);
  if (n < 0) return n;
  entry.ahead_filled = std::chrono::steady_clock::now();
  entry.ahead_start = entry.position;
  entry.ahead_length = static_cast<std::uint32_t>(n);
  return n;
}

bool ahead_holds(const OsHandle& entry, std::uint64_t position, std::uint32_t count) {
  return position >= entry.ahead_start &&
         position + count <= entry.ahead_start + entry.ahead_length;
}

// A read that goes on from where the handle's last read ended (or a little
// after it: a walk may step over a few bytes), or from inside the buffered
// window (a read running past its end). Only these refill the buffer.
bool looks_sequential(const OsHandle& entry, std::uint64_t position) {
  constexpr std::uint64_t sequential_gap = 4096;
  if (position >= entry.read_end && position - entry.read_end <= sequential_gap) return true;
  return entry.ahead_length > 0 && position >= entry.ahead_start &&
         position <= entry.ahead_start + entry.ahead_length;
}

long read_through_ahead(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                        const std::uint8_t** in_place) {
  if (count > read_ahead_size) return read_fully(entry.file, buffer, count, entry.position);
  if (!ahead_holds(entry, entry.position, count)) {
    if (!looks_sequential(entry, entry.position))
      return read_fully(entry.file, buffer, count, entry.position);
    const long filled = fill_ahead(entry);
    if (filled == os_transfer_locked) return read_fully(entry.file, buffer, count, entry.position);
    if (filled < 0) return -1;
  }
  std::uint64_t skip = entry.position - entry.ahead_start;
  std::uint32_t available = static_cast<std::uint32_t>(entry.ahead_length - skip);
  std::uint32_t n = std::min(count, available);
  if (in_place != nullptr) *in_place = entry.ahead.get() + skip;
  else std::memcpy(buffer, entry.ahead.get() + skip, n);
  return n;
}

// How long a fill may answer a walk on a shared handle: longer
// than a walk that runs on takes to use a whole buffer, far shorter than any
// pause at a prompt (the README of this layer gives the reasons).
constexpr auto ahead_lifetime = std::chrono::milliseconds(5);

// A walk's read on a shared handle: from the buffer when it
// holds the bytes and is young enough, else the buffer is filled from the
// position on (stamped when the read is back, so a slow network read does not
// leave a fill already too old for the next step).
long read_walk_ahead(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                     const std::uint8_t** in_place) {
  if (count > read_ahead_size) return read_fully(entry.file, buffer, count, entry.position);
  if (!ahead_holds(entry, entry.position, count) ||
      std::chrono::steady_clock::now() - entry.ahead_filled > ahead_lifetime) {
    long n = fill_ahead(entry);
    if (n == os_transfer_locked) return read_fully(entry.file, buffer, count, entry.position);
    if (n < 0) return -1;
    if (n < static_cast<long>(count)) {
      // The end of the file: hand over what there is, and keep nothing that
      // a later read could take for the file's end.
      std::memcpy(buffer, entry.ahead.get(), static_cast<std::size_t>(n));
      entry.ahead_length = 0;
      return n;
    }
  }
  const std::uint8_t* held = entry.ahead.get() + (entry.position - entry.ahead_start);
  if (in_place != nullptr) *in_place = held;
  else std::memcpy(buffer, held, count);
  return count;
}

void update_ahead(OsHandle& entry, const std::uint8_t* bytes, std::uint64_t position,
                  std::uint32_t count) {
  std::uint64_t begin = std::max(position, entry.ahead_start);
  std::uint64_t end = std::min(position + count, entry.ahead_start + entry.ahead_length);
  if (begin >= end) return;
  std::memcpy(entry.ahead.get() + (begin - entry.ahead_start), bytes + (begin - position),
              static_cast<std::size_t>(end - begin));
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
  int handle = -1;
  OsHandle* entry = claim_handle(&handle, mode, true);
  if (entry == nullptr) {
    CloseHandle(file);
    return -1;
  }
  entry->file = file;
  entry->file_identity = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  entry->volume = info.dwVolumeSerialNumber;
  entry->full_path = full_path_of(name);
  return handle;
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

int os_file_seek(int handle, std::uint32_t position) {
  if (fault_point(FaultOperation::seek) != FaultOutcome::none) return -1;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  entry->position = position;
  return 0;
}

namespace {

// A read of the handle, once its fault point was passed. The handles of
// os_file_open_reading and os_file_create have no buffer and read straight
// from the file.
int read_handle(int handle, void* buffer, std::uint32_t count, bool walk, const std::uint8_t** in_place,
                FaultOutcome fault) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr || (buffer == nullptr && count > 0)) return -1;
  if (count > 0x7fffffffu) return -1;  // the count must fit the result
  if (fault == FaultOutcome::short_transfer) count = short_count(count);
  // Nobody else may write a file we hold exclusive or read_only (the
  // sharing mode denies it), so for reads the two are alike.
  const bool exclusive = entry->mode != ShareMode::shared;
  if (!exclusive && !walk) entry->ahead_length = 0;
  if (count == 0) return 0;

  auto* bytes = static_cast<std::uint8_t*>(buffer);
  long n = !entry->ahead ? read_fully(entry->file, bytes, count, entry->position)
           : exclusive   ? read_through_ahead(*entry, bytes, count, in_place)
           : walk        ? read_walk_ahead(*entry, bytes, count, in_place)
                         : read_fully(entry->file, bytes, count, entry->position);
  if (n < 0) return n == os_transfer_locked ? os_transfer_locked : -1;
  entry->position += static_cast<std::uint64_t>(n);
  entry->read_end = entry->position;
  return static_cast<int>(n);
}

// in_place: a walk's read that may leave the bytes in the read-ahead buffer
// (os_file_read_ahead_in_place); null for every other read.
int read_at_position(int handle, void* buffer, std::uint32_t count, bool walk,
                     const std::uint8_t** in_place) {
  if (in_place != nullptr) *in_place = static_cast<const std::uint8_t*>(buffer);
  FaultOutcome fault = fault_point(FaultOperation::read);
  if (fault == FaultOutcome::fail) return -1;
  injected_violations.arm(fault);
  const int n = read_handle(handle, buffer, count, walk, in_place, fault);
  injected_violations.arm(FaultOutcome::none);
  return n;
}

}  // namespace

int os_file_read(int handle, void* buffer, std::uint32_t count) {
  return read_at_position(handle, buffer, count, false, nullptr);
}

int os_file_read_ahead(int handle, void* buffer, std::uint32_t count) {
  return read_at_position(handle, buffer, count, true, nullptr);
}

int os_file_read_ahead_in_place(int handle, void* buffer, std::uint32_t count, const std::uint8_t** bytes) {
  const std::uint8_t* where = nullptr;
  const int n = read_at_position(handle, buffer, count, true, &where);
  if (bytes != nullptr) *bytes = where;
  return n;
}

namespace {

// A write of no bytes writes nothing (it does not cut the file at the
// position).
int write_handle(int handle, const void* buffer, std::uint32_t count, FaultOutcome fault) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr || entry->mode == ShareMode::read_only) return -1;
  if (buffer == nullptr && count > 0) return -1;
  if (count > 0x7fffffffu) return -1;
  if (fault == FaultOutcome::short_transfer) count = short_count(count);
  if (count == 0) return 0;

  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (entry->mode == ShareMode::shared) entry->ahead_length = 0;
  long n = write_fully(entry->file, bytes, count, entry->position);
  if (n < 0) {
    entry->ahead_length = 0;  // the file may hold part of it: forget what we read
    return n == os_transfer_locked ? os_transfer_locked : -1;
  }
  entry->written = true;
  if (entry->ahead_length > 0) update_ahead(*entry, bytes, entry->position, static_cast<std::uint32_t>(n));
  entry->position += static_cast<std::uint64_t>(n);
  return static_cast<int>(n);
}

}  // namespace

int os_file_write(int handle, const void* buffer, std::uint32_t count) {
  FaultOutcome fault = fault_point(FaultOperation::write);
  if (fault == FaultOutcome::fail) return -1;
  injected_violations.arm(fault);
  const int n = write_handle(handle, buffer, count, fault);
  injected_violations.arm(FaultOutcome::none);
  return n;
}

std::int64_t os_file_length(int handle) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(entry->file, &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}
