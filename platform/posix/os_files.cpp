// Opening, closing and positioned transfers. Every handle keeps its own
// position, and transfers go through pread/pwrite at it, so no two handles of
// one file disturb each other and a seek costs no system call.
//
// Handles opened exclusive or read_only are the only ones no other program
// can write, so they serve every read they can from a read-ahead buffer: a walk in physical
// order would otherwise make a system call per record. The buffer is refilled
// only for reads that look like such a walk; scattered reads (index nodes,
// records found by key) read just what they ask, as a 64 KiB refill for each
// of them would cost far more than it saves. Every write through the handle
// updates the part of the buffer it overlaps.
//
// Scattered reads of such a handle are copied from a read-only mapping
// of the file instead: a find reads a leaf and a record, and two system
// calls cost more than the search itself. The mapping is made once the
// handle has made a thousand scattered reads, shows our own writes at once
// (one page cache), covers the file as long as it was when mapped, and is
// made again, larger, once writes have grown the file by an eighth;
// reads behind it go to the file. Walks keep to the read-ahead buffer, so a
// walk through a large file does not keep its pages mapped. A page the file
// no longer has (cut short by a program that ignores the sharing modes) or
// that the medium cannot give raises SIGBUS; copies from the mapping are
// guarded against it (mapped_copy.h), and a handle whose copy faulted gives
// its mapping up and reads with pread, which reports what happened as a
// short count or an error, as every read did before there was a mapping.
// A cut inside a page raises nothing (the page stays, zeros past the cut),
// and a buffer filled before a cut still holds the bytes it took: neither
// hands anything out without the probe, one page of the file mapped on its
// own near the file's end, read after each copy (see probe_covers). While
// the probe is there the file still reaches past the bytes; once it is gone
// the handle treats the file as cut.
//
// Shared handles read from the operating system, because other
// registers may be writing the file, except for os_file_read_ahead: a walk in
// physical order, which locks nothing and so may hand over a record that
// another register changes the moment after, accepts bytes as old as the
// read that filled the buffer, as long as that read is only a few
// milliseconds old. A walk that runs on uses each fill for all its records;
// a walk that stopped meanwhile (at an operator's prompt) reads afresh, so a
// record it hands over after a pause shows every change completed before
// the pause ended. Any other read or write through such a handle first
// empties the buffer, so an update after a walk sees the file as it is.
// Read_only handles keep their buffer to the same age.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/fault_points.h"
#include "platform/os_files.h"
#include "platform/posix/deferred_flush.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/mandatory_locks.h"
#include "platform/posix/mapped_copy.h"
#include "platform/posix/mapped_view.h"
#include "platform/posix/named_open.h"
#include "platform/posix/share_modes.h"
#include "platform/transfer_locks.h"

namespace {

// Lock violations a test injected into the transfer in progress.
InjectedLockViolations injected_violations;

// A transfer refused because another handle holds a lock on a byte it
// covers: what a network share that enforces locks reports (EACCES from the
// CIFS client, EAGAIN where Linux's own mandatory locks were used). On a
// handle already open no other cause gives these errors for a pread or a
// pwrite.
bool is_lock_violation(int error) { return error == EACCES || error == EAGAIN; }

// pread and pwrite as the system would answer them where locks bind
// transfers: an injected violation, or in the test mode another handle's
// lock on a byte covered, fails with EACCES before the system is asked.
bool refused_over_lock(int fd, std::uint64_t offset, std::uint32_t count) {
  if (injected_violations.take() ||
      (mandatory_locks_emulated() && locked_by_another_handle(fd, offset, count))) {
    errno = EACCES;
    return true;
  }
  return false;
}

ssize_t system_read(int fd, std::uint8_t* buffer, std::uint32_t count, std::uint64_t offset) {
  if (refused_over_lock(fd, offset, count)) return -1;
  return pread(fd, buffer, count, static_cast<off_t>(offset));
}

ssize_t system_write(int fd, const std::uint8_t* buffer, std::uint32_t count, std::uint64_t offset) {
  if (refused_over_lock(fd, offset, count)) return -1;
  return pwrite(fd, buffer, count, static_cast<off_t>(offset));
}

// The wait of one transfer for a lock in its way: true after a pause while
// the patience lasts, false once it is used up.
class LockWait {
 public:
  bool pause() {
    const std::int64_t now = monotonic_ms();
    if (attempts_ == 0) started_ = now;
    if (now - started_ >= lock_violation_patience_ms) return false;
    const int ms = lock_violation_pause_ms(attempts_++);
    timespec pause{0, static_cast<long>(ms) * 1'000'000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    return true;
  }

 private:
  static std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
  }
  int attempts_ = 0;
  std::int64_t started_ = 0;
};

// Whether a transfer that meets another handle's lock waits for it
// (plain transfers) or reports it at once (read-ahead fills, which fall
// back to the bytes asked for).
enum class OnLock { wait, report };

// Reads until count bytes, the end of the file or an error. The count read;
// -1 when an error came before any byte; os_transfer_locked when another
// handle's lock stayed in the way (whatever was read before it).
long read_fully(int fd, std::uint8_t* buffer, std::uint32_t count, std::uint64_t offset,
                OnLock on_lock = OnLock::wait) {
  std::uint32_t done = 0;
  LockWait wait;
  while (done < count) {
    ssize_t n = system_read(fd, buffer + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (is_lock_violation(errno)) {
        if (on_lock == OnLock::wait && wait.pause()) continue;
        return os_transfer_locked;
      }
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::uint32_t>(n);
  }
  return static_cast<long>(done);
}

long write_fully(int fd, const std::uint8_t* buffer, std::uint32_t count, std::uint64_t offset) {
  std::uint32_t done = 0;
  LockWait wait;
  while (done < count) {
    ssize_t n = system_write(fd, buffer + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (is_lock_violation(errno)) {
        if (wait.pause()) continue;
        return os_transfer_locked;
      }
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return static_cast<long>(done);
}

bool ahead_holds(const OsHandle& entry, std::uint64_t position, std::uint32_t count) {
  return position >= entry.ahead_start &&
         position + count <= entry.ahead_start + entry.ahead_length;
}

// How long a fill may answer the walk of a handle whose file others may
// write, by the walk clock: longer than a walk that runs on takes to use a
// whole buffer (well under a microsecond a record), far shorter than any
// pause at a prompt (see the README of this layer).
constexpr std::int64_t ahead_lifetime_ns = 5'000'000;

// The clock that dates fills. A walk reads it at every step: the coarse
// monotonic clock costs a few nanoseconds a reading, the precise one some
// tens (a third of a step). The coarse one is taken where it ticks at least
// every 4 ms, so a fill answers for at most 9 ms.
clockid_t walk_clock() {
  static const clockid_t clock = [] {
    timespec tick{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &tick) == 0 && tick.tv_sec == 0 &&
        tick.tv_nsec <= 4'000'000)
      return CLOCK_MONOTONIC_COARSE;
    return CLOCK_MONOTONIC;
  }();
  return clock;
}

std::int64_t walk_clock_ns() {
  timespec now{};
  clock_gettime(walk_clock(), &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Whether a buffer that holds the bytes may answer the read: always on an
// exclusive handle (every write through it keeps the buffer equal to the
// file), on the others while the fill is younger than ahead_lifetime_ns.
bool ahead_fresh(const OsHandle& entry) {
  return entry.mode == ShareMode::exclusive ||
         walk_clock_ns() - entry.ahead_filled <= ahead_lifetime_ns;
}

// Fills the buffer from the handle's position; the count read, -1, or
// os_transfer_locked at once when another handle holds a byte of the 64 KiB
// (the caller then reads just what it was asked).
long fill_ahead(OsHandle& entry) {
  entry.ahead_length = 0;
  long n = read_fully(entry.fd, entry.ahead.get(), read_ahead_size, entry.position, OnLock::report);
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

void unmap_file(OsHandle& entry) {
  if (entry.mapped != nullptr) munmap(entry.mapped, static_cast<std::size_t>(entry.mapped_length));
  entry.mapped = nullptr;
  entry.mapped_length = 0;
}

// Maps the whole file as it is now; keeps the old mapping when that fails.
// A handle that gave its mapping up, or a program that cannot guard copies
// from one, does not map.
void map_file(OsHandle& entry) {
  // Where locks bind transfers a read of the mapping would pass over them:
  // the test mode of such locks reads every scattered byte from the file,
  // as the Windows build (which maps nothing) does.
  if (entry.mapping_given_up || mandatory_locks_emulated() || !guard_mapped_copies()) return;
  struct stat st {};
  if (fstat(entry.fd, &st) != 0 || st.st_size <= 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= entry.mapped_length || size > SIZE_MAX) return;
  void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, entry.fd, 0);
  if (map == MAP_FAILED) return;
  unmap_file(entry);
  entry.mapped = static_cast<std::uint8_t*>(map);
  entry.mapped_length = size;
}

std::uint64_t page_size() {
  static const std::uint64_t size = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::uint64_t>(n) : std::uint64_t{4096};
  }();
  return size;
}

void unmap_probe(OsHandle& entry) {
  if (entry.probe != nullptr) munmap(entry.probe, static_cast<std::size_t>(page_size()));
  entry.probe = nullptr;
  entry.probe_offset = 0;
  entry.proven_end = 0;
}

// Looks at the file's length and puts the probe on its last page. A file of
// one page gets no probe (it could vouch for nothing), nor does a program
// that cannot guard reads of a mapping.
void look_at_length(OsHandle& entry) {
  entry.length_looked_at = true;
  entry.length_seen = 0;
  struct stat st {};
  if (fstat(entry.fd, &st) != 0 || st.st_size <= 0) {
    unmap_probe(entry);
    return;
  }
  entry.length_seen = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t last_page = (entry.length_seen - 1) / page_size() * page_size();
  if (entry.probe != nullptr && entry.probe_offset == last_page) return;
  unmap_probe(entry);
  if (last_page == 0 || !guard_mapped_copies()) return;
  void* page = mmap(nullptr, static_cast<std::size_t>(page_size()), PROT_READ, MAP_SHARED, entry.fd,
                    static_cast<off_t>(last_page));
  if (page == MAP_FAILED) return;
  entry.probe = static_cast<std::uint8_t*>(page);
  entry.probe_offset = last_page;
  entry.proven_end = last_page + 1;
}

// Whether the probe may vouch for the bytes up to `end` (once it has been
// read, after the bytes were taken). Bytes beyond what it vouches for (those
// in the file's last page, and those our own writes added since the length
// was looked at) are read from the file. The length is looked at again only
// when nothing was looked at yet, or when our own writes have grown the file
// by an eighth (at least by a read-ahead buffer): nobody else may make the
// file longer, and a file that grows by a record at a time (a bulk load)
// would otherwise cost a look and a new probe every few records.
bool probe_covers(OsHandle& entry, std::uint64_t end) {
  if (end <= entry.proven_end) return true;
  if (entry.length_looked_at &&
      entry.written_end <= entry.length_seen + std::max<std::uint64_t>(read_ahead_size, entry.length_seen / 8))
    return false;
  look_at_length(entry);
  return end <= entry.proven_end;
}

// The file was cut short behind the handle's back (or the medium failed):
// the mapping is given up for good, the buffer emptied, and nothing is
// vouched for until the length has been looked at again.
void found_cut(OsHandle& entry) {
  unmap_file(entry);
  entry.mapping_given_up = true;
  unmap_probe(entry);
  entry.length_looked_at = false;
  entry.ahead_length = 0;
}

// Whether the read-ahead buffer may hand out the bytes up to `end`: the
// file still reaches the probe's page beyond them.
bool buffer_still_in_file(OsHandle& entry, std::uint64_t end) {
  if (!probe_covers(entry, end)) return false;
  if (mapped_byte_readable(entry.probe)) return true;
  found_cut(entry);
  return false;
}

// The bytes at the handle's position copied from the mapping. False when
// the mapping or the probe does not cover them, or when a page of either
// could not be read: the mapping is then given up for good and the caller
// reads the file. The copy never touches a page past the probe, the last
// page the file was seen to reach.
bool read_mapped(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count) {
  const std::uint64_t end = entry.position + count;
  if (end > entry.mapped_length || !probe_covers(entry, end)) return false;
  if (copy_from_mapping(buffer, entry.mapped + entry.position, count, entry.probe)) return true;
  found_cut(entry);
  return false;
}

// Scattered reads a handle makes from the file before it maps it: a handle
// that lives for a few hundred reads (the file layer reopens a growing file
// at every extension, so a bulk load reopens its index file every few dozen
// insertions) is not worth a mapping, whose making and unmaking cost more.
constexpr std::uint32_t reads_before_mapping = 1024;

// A scattered read of an exclusive handle: from the mapping when it covers
// the bytes, else from the file.
long read_scattered(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count) {
  const std::uint64_t end = entry.position + count;
  if (end > entry.mapped_length && ++entry.scattered_reads >= reads_before_mapping &&
      (entry.mapped_length == 0 || entry.written_end > entry.mapped_length + entry.mapped_length / 8)) {
    map_file(entry);
    entry.scattered_reads = 0;
  }
  if (read_mapped(entry, buffer, count)) return count;
  return read_fully(entry.fd, buffer, count, entry.position);
}

// A read of an exclusive handle: from its read-ahead buffer when the buffer
// holds it or the access is sequential, else a scattered read (the buffer
// stays as it is: writes keep it equal to the file either way).
long read_through_ahead(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                        const std::uint8_t** in_place) {
  if (count > read_ahead_size) return read_fully(entry.fd, buffer, count, entry.position);
  if (!ahead_holds(entry, entry.position, count) || !ahead_fresh(entry)) {
    if (!looks_sequential(entry, entry.position)) return read_scattered(entry, buffer, count);
    // A fill is a read of the file: it needs no proof.
    const long filled = fill_ahead(entry);
    if (filled == os_transfer_locked) return read_fully(entry.fd, buffer, count, entry.position);
    if (filled < 0) return -1;
  } else if (!buffer_still_in_file(entry, entry.position + count)) {
    return read_fully(entry.fd, buffer, count, entry.position);
  }
  std::uint64_t skip = entry.position - entry.ahead_start;
  std::uint32_t available = static_cast<std::uint32_t>(entry.ahead_length - skip);
  std::uint32_t n = std::min(count, available);
  if (in_place != nullptr) *in_place = entry.ahead.get() + skip;
  else std::memcpy(buffer, entry.ahead.get() + skip, n);
  return n;
}

// A walk's read on a shared handle: from the buffer when it holds the
// bytes and is young enough, else the buffer is filled from the position on.
long read_walk_ahead(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                     const std::uint8_t** in_place) {
  if (count > read_ahead_size) return read_fully(entry.fd, buffer, count, entry.position);
  if (!ahead_holds(entry, entry.position, count) || !ahead_fresh(entry)) {
    long n = fill_ahead(entry);
    if (n == os_transfer_locked) return read_fully(entry.fd, buffer, count, entry.position);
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

// Keeps the read-ahead buffer equal to the file after `count` bytes were
// written at `position`.
void update_ahead(OsHandle& entry, const std::uint8_t* bytes, std::uint64_t position,
                  std::uint32_t count) {
  std::uint64_t begin = std::max(position, entry.ahead_start);
  std::uint64_t end = std::min(position + count, entry.ahead_start + entry.ahead_length);
  if (begin >= end) return;
  std::memcpy(entry.ahead.get() + (begin - entry.ahead_start), bytes + (begin - position),
              static_cast<std::size_t>(end - begin));
}

}  // namespace

bool mapping_vouches_for(OsHandle& entry, std::uint64_t end) {
  return entry.mapped != nullptr && end <= entry.mapped_length && probe_covers(entry, end);
}

void mapping_found_cut(OsHandle& entry) { found_cut(entry); }

int os_file_open(const char* name, ShareMode mode) {
  if (fault_point(FaultOperation::open) != FaultOutcome::none) {
    record_file_failure(FileFailure::system_error, "a simulated failure");
    return -1;
  }
  if (name == nullptr) {
    record_file_failure(FileFailure::no_such_file);
    return -1;
  }
  const int fd = open_named(name, mode == ShareMode::read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) return -1;

  if (!is_regular_file(fd)) {
    close(fd);
    return -1;
  }
  if (!claim_share_mode(fd, mode)) {
    record_file_failure(FileFailure::in_use);
    close(fd);
    return -1;
  }
  return hand_out_handle(fd, mode);
}

// An injected failure still releases the handle, as close(2) does when it
// reports an error: the caller cannot do anything useful with it any more.
int os_file_close(int handle) {
  bool fail = fault_point(FaultOperation::close) != FaultOutcome::none;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  int fd = entry->fd;
  bool kept = entry->written && keep_for_deferred_flush(fd);
  unmap_file(*entry);
  unmap_probe(*entry);
  release_handle(entry);
  int rc = kept ? 0 : close(fd);
  return (fail || rc != 0) ? -1 : 0;
}

int os_file_seek(int handle, std::uint32_t position) {
  if (fault_point(FaultOperation::seek) != FaultOutcome::none) return -1;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  entry->position = position;
  return 0;
}

namespace {

// A read of the handle, once its fault point was passed.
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
  // Only walks fill the read-ahead buffer while the mapping covers the
  // bytes: other reads that happen to land near the last one (the leaves of
  // a walk in key order) would otherwise refill 64 KiB for one node.
  if (exclusive && !walk && read_mapped(*entry, bytes, count)) {
    entry->position += count;
    entry->read_end = entry->position;
    return static_cast<int>(count);
  }
  long n = exclusive ? read_through_ahead(*entry, bytes, count, in_place)
           : walk    ? read_walk_ahead(*entry, bytes, count, in_place)
                     : read_fully(entry->fd, bytes, count, entry->position);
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
  long n = write_fully(entry->fd, bytes, count, entry->position);
  if (n < 0) {
    entry->ahead_length = 0;  // the file may hold part of it: forget what we read
    return n == os_transfer_locked ? os_transfer_locked : -1;
  }
  entry->written = true;
  const std::uint64_t end = entry->position + static_cast<std::uint64_t>(n);
  if (end > entry->synced_length) entry->grew_since_sync = true;
  entry->written_end = std::max(entry->written_end, end);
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
  struct stat st {};
  if (fstat(entry->fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}
