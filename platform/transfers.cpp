// Seeks and writes of a handle, the same on every system: each handle keeps
// its own position, so no two handles of one file disturb each other and a
// seek costs no system call; writes go through the whole-transfer loops
// (full_transfers.h) over each system's single ones (system_transfers.h)
// and keep the read-ahead equal to the file. The reads are read_ahead.cpp's.
#include "platform/fault_points.h"
#include "platform/full_transfers.h"
#include "platform/os_files.h"
#include "platform/os_handle.h"
#include "platform/read_ahead.h"
#include "platform/system_transfers.h"

int os_file_seek(int handle, std::uint32_t position) {
  if (fault_point(FaultOperation::seek) != FaultOutcome::none) return -1;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  entry->position = position;
  return 0;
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
  long n = write_fully(*entry, bytes, count, entry->position);
  if (n < 0) {
    entry->ahead_length = 0;  // the file may hold part of it: forget what we read
    return static_cast<int>(n);
  }
  entry->written = true;
  note_written(*entry, entry->position + static_cast<std::uint64_t>(n));
  if (entry->ahead_length > 0) update_ahead(*entry, bytes, entry->position, static_cast<std::uint32_t>(n));
  entry->position += static_cast<std::uint64_t>(n);
  return static_cast<int>(n);
}

}  // namespace

int os_file_write(int handle, const void* buffer, std::uint32_t count) {
  FaultOutcome fault = fault_point(FaultOperation::write);
  if (fault == FaultOutcome::none) [[likely]] return write_handle(handle, buffer, count, fault);
  if (fault == FaultOutcome::fail) return -1;
  arm_transfer_faults(fault);
  const int n = write_handle(handle, buffer, count, fault);
  arm_transfer_faults(FaultOutcome::none);
  return n;
}
