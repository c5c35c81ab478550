#include "file/region_locks.h"

#include "file/file_header.h"
#include "file/positioned_io.h"
#include "file/status_codes.h"
#include "platform/os_files.h"
#include "platform/os_yield.h"

namespace {

// A busy header or node byte is tried again this many times, with a counted
// pause between attempts: 3002 attempts in all.
constexpr int retry_limit = 3000;
constexpr int pause_count = 3000;

bool takes_locks(const FileControlBlock* block) {
  return (block->header_image.file_mode & (mode_shared | mode_read_only)) != 0;
}

// Every lock lives on file 0's handle. While file 0 is not open there is no
// lock space: the lock fails with "file not open" rather than with a lock
// status, since the callers retry lock statuses and this one never clears.
FileControlBlock* lock_space() {
  if (control_blocks == nullptr || file_count <= 0) return nullptr;
  FileControlBlock* first = &control_blocks[0];
  if (first->block_state != block_open || first->os_handle < 0) return nullptr;
  return first;
}

// The pause counts idly, as it always has, and then lets other programs run:
// the register holding the byte may need the processor to finish and let go.
void pause_between_attempts() {
  volatile int counted = 0;
  for (int count = 0; count <= pause_count; ++count) counted = count;
  (void)counted;
  os_let_others_run();
}

// The bytes this program holds on file 0's handle, each with the number of
// holds on it. Two lock positions can name one byte (a node right behind the
// headers shares the header's byte), and the operating system grants a byte
// that a handle holds again without counting: the first unlock would then
// free the byte while the outer holder still relies on it. So a byte is
// locked at the system once, at its first hold, and unlocked only at the
// release of its last hold; what other registers see does not change.
// A program holds at most its 32 record locks, a data header and slot, and a
// few nodes with their header at a time; the table has room to spare.
struct HeldByte {
  int handle = -1;
  std::uint32_t position = 0;
  int holds = 0;
};
constexpr int held_byte_capacity = 64;
HeldByte held_bytes[held_byte_capacity];
int held_byte_count = 0;

HeldByte* find_held(int handle, std::uint32_t position) {
  for (int i = 0; i < held_byte_count; ++i) {
    if (held_bytes[i].handle == handle && held_bytes[i].position == position) return &held_bytes[i];
  }
  return nullptr;
}

void forget_held(HeldByte* entry) { *entry = held_bytes[--held_byte_count]; }

std::int16_t last_refusal = 0;

// The status of a lock call that failed for a reason waiting cannot clear.
std::int16_t system_refusal(int rc) {
  last_refusal = rc == os_lock_drive_lost ? status::drive_lost : status::lock_refused;
  return last_refusal;
}

// Seeks file 0's handle to the byte and locks it; busy bytes are retried
// when `retry` is set. 0, seek_failed, busy_status, or at once drive_lost or
// lock_refused.
std::int16_t take_lock(std::uint32_t position, bool retry, std::int16_t busy_status) {
  FileControlBlock* space = lock_space();
  if (space == nullptr) return status::file_not_open;
  if (HeldByte* held = find_held(space->os_handle, position)) {
    ++held->holds;
    return status::ok;
  }
  // Not reached by the callers as they are; a full table refuses the lock
  // as a busy byte would be, rather than hold a byte it cannot count.
  if (held_byte_count == held_byte_capacity) return busy_status;
  if (file_seek(space, position) != 0) return status::seek_failed;
  int retries = 0;
  for (;;) {
    const int rc = os_lock_byte(space->os_handle, position);
    if (rc == 0) break;
    if (rc != os_lock_busy) return system_refusal(rc);
    if (!retry || retries > retry_limit) return busy_status;
    ++retries;
    pause_between_attempts();
  }
  held_bytes[held_byte_count++] = HeldByte{space->os_handle, position, 1};
  return status::ok;
}

// Releases one hold; the byte goes back to the system with the last. A byte
// this program does not hold is unlocked at the system all the same, which
// succeeds there, as it always has.
std::int16_t release_lock(std::uint32_t position, std::int16_t failed_status) {
  FileControlBlock* space = lock_space();
  if (space == nullptr) return status::file_not_open;
  HeldByte* held = find_held(space->os_handle, position);
  if (held != nullptr && held->holds > 1) {
    --held->holds;
    return status::ok;
  }
  if (file_seek(space, position) != 0) return status::seek_failed;
  const int rc = os_unlock_byte(space->os_handle, position);
  if (rc == os_lock_drive_lost || rc == os_lock_failed) return system_refusal(rc);
  if (rc != 0) return failed_status;
  if (held != nullptr) forget_held(held);
  return status::ok;
}

}  // namespace

std::int16_t take_lock_refusal() {
  const std::int16_t refusal = last_refusal;
  last_refusal = 0;
  return refusal;
}

void region_locks_forget_handle(int handle) {
  for (int i = 0; i < held_byte_count;) {
    if (held_bytes[i].handle == handle) {
      forget_held(&held_bytes[i]);
    } else {
      ++i;
    }
  }
}

int region_lock_holds(std::uint32_t position) {
  FileControlBlock* space = lock_space();
  if (space == nullptr) return 0;
  const HeldByte* held = find_held(space->os_handle, position);
  return held == nullptr ? 0 : held->holds;
}

namespace {

std::uint32_t record_lock_position(RecordOffset offset, const FileControlBlock* block) {
  return lock_position(block->file_number, offset, block->header_image.record_length);
}

std::uint32_t node_lock_position(RecordOffset offset, const FileControlBlock* host) {
  return lock_position(host->file_number, offset, host->header_image.node_length);
}

}  // namespace

std::uint32_t lock_position(FileNumber number, RecordOffset offset, std::uint16_t unit) {
  // file_open refuses files whose unit is 0; a unit of 0 here can only come
  // from a block that is not a data or index file, and maps to the header byte.
  const std::uint32_t slot = unit == 0 ? 0 : offset / unit;
  const std::uint32_t file_bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(number)) << 24;
  return file_bits | slot;
}

std::int16_t lock_record(RecordOffset offset, FileControlBlock* block) {
  if (!takes_locks(block)) return status::ok;
  // A record is tried once; the header lock waits for a busy header.
  return take_lock(record_lock_position(offset, block), offset == 0, status::record_locked);
}

std::int16_t unlock_record(RecordOffset offset, FileControlBlock* block) {
  if (!takes_locks(block)) return status::ok;
  return release_lock(record_lock_position(offset, block), status::unlock_failed);
}

int record_lock_holds(RecordOffset offset, const FileControlBlock* block) {
  if (!takes_locks(block)) return 0;
  return region_lock_holds(record_lock_position(offset, block));
}

std::int16_t read_lock_record(RecordOffset, FileControlBlock*) { return status::ok; }

std::int16_t lock_node(RecordOffset offset, FileControlBlock* block) {
  FileControlBlock* host = host_block(block);
  if (!takes_locks(host)) return status::ok;
  return take_lock(node_lock_position(offset, host), true, status::node_locked);
}

std::int16_t unlock_node(RecordOffset offset, FileControlBlock* block) {
  FileControlBlock* host = host_block(block);
  if (!takes_locks(host)) return status::ok;
  return release_lock(node_lock_position(offset, host), status::node_unlock_failed);
}
