// The reads of a handle at its position, and the read-ahead policy they
// follow (read_ahead.h), in one place: a walk's step goes through all of it.
#include "platform/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "platform/fault_points.h"
#include "platform/full_transfers.h"
#include "platform/os_files.h"
#include "platform/os_handle.h"
#include "platform/system_transfers.h"

namespace {

bool ahead_holds(const OsHandle& entry, std::uint64_t position, std::uint32_t count) {
  return position >= entry.ahead_start &&
         position + count <= entry.ahead_start + entry.ahead_length;
}

// How long a fill may answer the reads of a handle whose file others may
// write, by the walk clock: longer than a walk that runs on takes to use a
// whole buffer (well under a microsecond a record), far shorter than any
// pause at a prompt (see the README of this layer).
constexpr std::int64_t ahead_lifetime_ns = 5'000'000;

// Whether a buffer that holds the bytes may answer the read: always on an
// exclusive handle (every write through it keeps the buffer equal to the
// file), on the others while the fill is younger than ahead_lifetime_ns.
bool ahead_fresh(const OsHandle& entry) {
  return entry.mode == ShareMode::exclusive ||
         walk_clock_ns() - entry.ahead_filled <= ahead_lifetime_ns;
}

// Fills the buffer from the handle's position; the count read, -1,
// os_transfer_drive_lost, or os_transfer_locked at once when another handle
// holds a byte of the 64 KiB (the caller then reads just what it was asked).
long fill_ahead(OsHandle& entry) {
  entry.ahead_length = 0;
  long n = read_fully(entry, entry.ahead.get(), read_ahead_size, entry.position, OnLock::report);
  if (n < 0) return n;
  // Stamped when the read is back, so that a slow read (a network drive)
  // does not leave a fill that is already too old for the next step.
  entry.ahead_filled = walk_clock_ns();
  entry.ahead_start = entry.position;
  entry.ahead_length = static_cast<std::uint32_t>(n);
  return n;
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

// A scattered read of an exclusive or read_only handle: from the mapping
// when the system has one that covers the bytes, else from the file.
long read_scattered(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count) {
  before_scattered_read(entry, count);
  if (read_mapped(entry, buffer, count)) return count;
  return read_fully(entry, buffer, count, entry.position);
}

}  // namespace

long read_through_ahead(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                        const std::uint8_t** in_place) {
  if (count > read_ahead_size) return read_fully(entry, buffer, count, entry.position);
  if (!ahead_holds(entry, entry.position, count) || !ahead_fresh(entry)) {
    if (!looks_sequential(entry, entry.position)) return read_scattered(entry, buffer, count);
    // A fill is a read of the file: it needs no proof.
    const long filled = fill_ahead(entry);
    if (filled == os_transfer_locked) return read_fully(entry, buffer, count, entry.position);
    if (filled < 0) return filled;
  } else if (!ahead_still_in_file(entry, entry.position + count)) {
    return read_fully(entry, buffer, count, entry.position);
  }
  std::uint64_t skip = entry.position - entry.ahead_start;
  std::uint32_t available = static_cast<std::uint32_t>(entry.ahead_length - skip);
  std::uint32_t n = std::min(count, available);
  if (in_place != nullptr) *in_place = entry.ahead.get() + skip;
  else std::memcpy(buffer, entry.ahead.get() + skip, n);
  return n;
}

long read_walk_ahead(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                     const std::uint8_t** in_place) {
  if (count > read_ahead_size) return read_fully(entry, buffer, count, entry.position);
  if (!ahead_holds(entry, entry.position, count) || !ahead_fresh(entry)) {
    long n = fill_ahead(entry);
    if (n == os_transfer_locked) return read_fully(entry, buffer, count, entry.position);
    if (n < 0) return n;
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
  // A shared handle's plain read (a node, a header, a record found by key)
  // from the mapping where that shows what the file holds; with a fault
  // armed it goes to the file, where the fault is met.
  if (entry->ahead && !exclusive && !walk && fault == FaultOutcome::none &&
      read_shared_mapped(*entry, bytes, count)) {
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

// The step of a walk that the read-ahead buffer answers as it stands (the
// buffer holds the bytes and may hand them out) once its fault point passed
// with nothing to inject: the walk's cursor over the slots already buffered.
// The answer is read_handle's for such a step, with the same checks in the
// same order (the age of the fill, then, where the probe vouches for the
// buffer, the probe) but without the general ones a step cannot need; a
// step the buffer does not hold, or that a fill too old must read afresh, is
// left to read_handle (false), which then decides as it always did. *n is
// the count read, as read_handle returns it.
bool step_within_ahead(int handle, void* buffer, std::uint32_t count, const std::uint8_t** in_place, int* n) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr || !entry->ahead || count == 0 || count > read_ahead_size ||
      !ahead_holds(*entry, entry->position, count) || !ahead_fresh(*entry))
    return false;
  if (entry->mode != ShareMode::shared && !ahead_still_in_file(*entry, entry->position + count)) {
    // The file may have been cut behind the buffer: the bytes come from the
    // file, as read_through_ahead reads them.
    const long read = read_fully(*entry, static_cast<std::uint8_t*>(buffer), count, entry->position);
    *n = static_cast<int>(read);
    if (read < 0) return true;
    entry->position += static_cast<std::uint64_t>(read);
    entry->read_end = entry->position;
    return true;
  }
  *in_place = entry->ahead.get() + (entry->position - entry->ahead_start);
  entry->position += count;
  entry->read_end = entry->position;
  *n = static_cast<int>(count);
  return true;
}

// A read once its fault point gave `fault`. in_place: a walk's read that
// may leave the bytes in the read-ahead buffer (os_file_read_ahead_in_place);
// null for every other read.
int read_after_fault_point(int handle, void* buffer, std::uint32_t count, bool walk,
                           const std::uint8_t** in_place, FaultOutcome fault) {
  if (fault == FaultOutcome::none) [[likely]] return read_handle(handle, buffer, count, walk, in_place, fault);
  if (fault == FaultOutcome::fail) return -1;
  arm_transfer_faults(fault);
  const int n = read_handle(handle, buffer, count, walk, in_place, fault);
  arm_transfer_faults(FaultOutcome::none);
  return n;
}

int read_at_position(int handle, void* buffer, std::uint32_t count, bool walk) {
  return read_after_fault_point(handle, buffer, count, walk, nullptr, fault_point(FaultOperation::read));
}

}  // namespace

int os_file_read(int handle, void* buffer, std::uint32_t count) {
  return read_at_position(handle, buffer, count, false);
}

int os_file_read_ahead(int handle, void* buffer, std::uint32_t count) {
  return read_at_position(handle, buffer, count, true);
}

int os_file_read_ahead_in_place(int handle, void* buffer, std::uint32_t count, const std::uint8_t** bytes) {
  // A walk's step: the buffer answers nearly every one as it stands.
  const std::uint8_t* where = static_cast<const std::uint8_t*>(buffer);
  const FaultOutcome fault = fault_point(FaultOperation::read);
  int n = 0;
  if (fault != FaultOutcome::none || buffer == nullptr || !step_within_ahead(handle, buffer, count, &where, &n))
    n = read_after_fault_point(handle, buffer, count, true, &where, fault);
  if (bytes != nullptr) *bytes = where;
  return n;
}
