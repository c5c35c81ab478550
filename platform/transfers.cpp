// Seeks, reads and writes of a handle, the same on every system: each
// handle keeps its own position, so no two handles of one file disturb each
// other and a seek costs no system call; reads go through the read-ahead
// policy (read_ahead.h), transfers through the whole-transfer loops
// (full_transfers.h) over each system's single ones (system_transfers.h).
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

// A read of the handle, once its fault point was passed. Handles without a
// read-ahead buffer (the programs' own files, on the systems that give them
// none) read straight from the file.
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
  // Only walks fill the read-ahead buffer while a mapping covers the
  // bytes: other reads that happen to land near the last one (the leaves of
  // a walk in key order) would otherwise refill 64 KiB for one node.
  if (entry->ahead && exclusive && !walk && read_mapped(*entry, bytes, count)) {
    entry->position += count;
    entry->read_end = entry->position;
    return static_cast<int>(count);
  }
  long n = !entry->ahead ? read_fully(*entry, bytes, count, entry->position)
           : exclusive   ? read_through_ahead(*entry, bytes, count, in_place)
           : walk        ? read_walk_ahead(*entry, bytes, count, in_place)
                         : read_fully(*entry, bytes, count, entry->position);
  if (n < 0) return static_cast<int>(n);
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
  arm_transfer_faults(fault);
  const int n = read_handle(handle, buffer, count, walk, in_place, fault);
  arm_transfer_faults(FaultOutcome::none);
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
  if (fault == FaultOutcome::fail) return -1;
  arm_transfer_faults(fault);
  const int n = write_handle(handle, buffer, count, fault);
  arm_transfer_faults(FaultOutcome::none);
  return n;
}
