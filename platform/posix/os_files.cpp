// Opening and closing, and the POSIX calls under the transfers and the
// read-ahead of every system (platform/transfers.cpp, read_ahead.h): pread
// and pwrite at the handle's own position, and a mapping of the file for
// the scattered reads of exclusive and read_only handles, and for the plain
// reads of shared handles on a local file system (read_shared_mapped).
//
// Scattered reads of such a handle are copied from a read-only mapping
// of the file: a find reads a leaf and a record, and two system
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
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fault_points.h"
#include "platform/os_files.h"
#include "platform/posix/deferred_flush.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/local_file_systems.h"
#include "platform/posix/mandatory_locks.h"
#include "platform/posix/mapped_copy.h"
#include "platform/posix/mapped_view.h"
#include "platform/posix/named_open.h"
#include "platform/posix/network_errors.h"
#include "platform/posix/share_modes.h"
#include "platform/system_transfers.h"

namespace {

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

// Scattered reads a handle makes from the file before it maps it: a handle
// that lives for a few hundred reads (the file layer reopens a growing file
// at every extension, so a bulk load reopens its index file every few dozen
// insertions) is not worth a mapping, whose making and unmaking cost more.
constexpr std::uint32_t reads_before_mapping = 1024;

// A shared handle's plain reads that its mapping did not cover (bytes other
// registers added since the handle last looked at the file's length) after
// which it looks again: each look is a few system calls, and until then
// those reads go to the file, which gives them as well.
constexpr std::uint32_t reads_before_looking_again = 64;

// Whether a shared handle may copy its plain reads from a mapping: where
// the mapping shows exactly what pread would (a local file system: one page
// cache for every program, each write seen the moment it is made), not in
// the test mode of mandatory locks (a copy from a mapping passes over other
// handles' locks, which that mode makes every transfer ask about), and only
// while the handle has not found its file cut.
bool shared_mapping_wanted(OsHandle& entry) {
  if (!entry.shared_mapping_decided) {
    entry.shared_mapping_decided = true;
    entry.shared_mapping_allowed =
        !mandatory_locks_emulated() && guard_mapped_copies() && file_mapping_shows_every_write(entry.fd);
  }
  return entry.shared_mapping_allowed && !entry.mapping_given_up;
}

// Looks at the file's length again (the probe goes to its last page) and
// maps the file anew when it has grown past the mapping. The mapping
// reaches an eighth past the length, so that what other registers add is
// mapped already when the next look vouches for it; a page of it past the
// file's end is never touched (nothing past the probe is copied).
void map_shared(OsHandle& entry) {
  look_at_length(entry);
  if (entry.proven_end == 0 || entry.length_seen <= entry.mapped_length) return;
  const std::uint64_t room = entry.length_seen + entry.length_seen / 8;
  const std::uint64_t length = (room + page_size() - 1) / page_size() * page_size();
  if (length > SIZE_MAX) return;
  void* map = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, entry.fd, 0);
  if (map == MAP_FAILED) return;
  unmap_file(entry);
  entry.mapped = static_cast<std::uint8_t*>(map);
  entry.mapped_length = length;
}

// A transfer refused because another handle holds a lock on a byte it
// covers: what a network share that enforces locks reports (EACCES from the
// CIFS client, EAGAIN where Linux's own mandatory locks were used). On a
// handle already open no other cause gives these errors for a pread or a
// pwrite.
bool is_lock_violation(int error) { return error == EACCES || error == EAGAIN; }

// In the test mode of mandatory locks, another handle's lock on a byte
// covered refuses the transfer with EACCES before the system is asked.
bool refused_over_lock(int fd, std::uint64_t offset, std::uint32_t count) {
  return mandatory_locks_emulated() && locked_by_another_handle(fd, offset, count);
}

SystemTransfer transfer_result(const OsHandle& entry, ssize_t n) {
  if (n >= 0) return {TransferEnd::moved, static_cast<std::uint32_t>(n)};
  return {transfer_error_end(entry, errno), 0};
}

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

}  // namespace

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

// A plain read of a shared handle, copied from its mapping where the probe
// vouches for the bytes: the same bytes pread gives at this moment, other
// registers' completed writes included (and, as with pread, possibly a mix
// of old and new bytes where one is under way: the callers' proofs of what
// they read stay as they are). False when the bytes are to be read from the
// file: no mapping (the file system, the lock test mode, a handle that has
// made few reads yet), bytes past what the probe vouches for (the file's
// last page, what others added since the length was looked at), or a page
// lost (the file was cut behind the handle: the mapping is given up).
bool read_shared_mapped(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count) {
  if (!shared_mapping_wanted(entry)) return false;
  const std::uint64_t end = entry.position + count;
  if (end <= entry.proven_end && end <= entry.mapped_length) {
    if (copy_from_mapping(buffer, entry.mapped + entry.position, count, entry.probe)) return true;
    found_cut(entry);
    return false;
  }
  const std::uint32_t before_look = entry.mapped == nullptr ? reads_before_mapping : reads_before_looking_again;
  if (++entry.scattered_reads >= before_look) {
    entry.scattered_reads = 0;
    map_shared(entry);
  }
  return false;
}

void before_scattered_read(OsHandle& entry, std::uint32_t count) {
  const std::uint64_t end = entry.position + count;
  if (end > entry.mapped_length && ++entry.scattered_reads >= reads_before_mapping &&
      (entry.mapped_length == 0 || entry.written_end > entry.mapped_length + entry.mapped_length / 8)) {
    map_file(entry);
    entry.scattered_reads = 0;
  }
}

// The read-ahead buffer may hand out the bytes up to `end` while the file
// still reaches the probe's page beyond them.
bool ahead_still_in_file(OsHandle& entry, std::uint64_t end) {
  if (!probe_covers(entry, end)) return false;
  if (mapped_byte_readable(entry.probe)) return true;
  found_cut(entry);
  return false;
}

void note_written(OsHandle& entry, std::uint64_t end) {
  if (end > entry.synced_length) entry.grew_since_sync = true;
  entry.written_end = std::max(entry.written_end, end);
}

SystemTransfer system_read(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                           std::uint64_t offset) {
  if (refused_over_lock(entry.fd, offset, count)) return {TransferEnd::lock_violation, 0};
  return transfer_result(entry, pread(entry.fd, buffer, count, static_cast<off_t>(offset)));
}

SystemTransfer system_write(OsHandle& entry, const std::uint8_t* buffer, std::uint32_t count,
                            std::uint64_t offset) {
  if (refused_over_lock(entry.fd, offset, count)) return {TransferEnd::lock_violation, 0};
  return transfer_result(entry, pwrite(entry.fd, buffer, count, static_cast<off_t>(offset)));
}

TransferEnd transfer_error_end(const OsHandle& entry, int code) {
  if (code == EINTR) return TransferEnd::interrupted;
  if (is_lock_violation(code)) return TransferEnd::lock_violation;
  if (network_error(code) || (code == EIO && network_io_error(entry.fd))) return TransferEnd::drive_lost;
  return TransferEnd::failed;
}

std::int64_t walk_clock_ns() {
  timespec now{};
  clock_gettime(walk_clock(), &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void pause_transfer_ms(int ms) {
  timespec pause{0, static_cast<long>(ms) * 1'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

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

std::int64_t os_file_length(int handle) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  struct stat st {};
  if (fstat(entry->fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}
