// The lock table and the ISAM lock modes.
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/record_reads.h"

namespace {

constexpr std::int16_t mode_none = 0;
constexpr std::int16_t mode_release_and_lock = 1;
constexpr std::int16_t mode_lock = 2;
constexpr std::int16_t mode_suspend = 3;
constexpr std::int16_t mode_resume_locking = 4;
constexpr std::int16_t mode_resume_reading = 5;
constexpr std::int16_t mode_read_lock = 6;

}  // namespace

static_assert(mode_none == 0 && mode_suspend == 3, "the modes isam_reads_take_locks leaves out");

namespace {

LockEntry* entry_for(FileNumber data_file, RecordOffset offset) {
  for (LockEntry& entry : lock_table) {
    if (entry.file == data_file && entry.offset == offset) return &entry;
  }
  return nullptr;
}

}  // namespace

// The file layer counts holds of a byte, so a record this program locks twice
// stays locked until it is unlocked twice. The table therefore owns at most
// one hold per record (holds_lock) and never takes a second: a record it
// holds already is not locked again, and the hold that data_new_record hands
// over with a slot the table holds already (one that another register
// released and the chain gave back to us) goes straight back. Otherwise the
// release of the locks would leave the byte locked until file 0 is closed.
std::int16_t isam_lock_record(RecordOffset offset, FileNumber data_file) {
  const std::int16_t new_record = new_record_flag;
  new_record_flag = 0;
  if (isam_lock_mode == mode_none || isam_lock_mode == mode_suspend) {
    // Nothing is entered. A new slot keeps its hold for the add to give back
    // once the record is in; when a suspended entry holds the slot already,
    // that hold covers the add and the new one goes back at once.
    LockEntry* held = new_record != 0 ? entry_for(data_file, offset) : nullptr;
    if (held != nullptr && held->holds_lock) {
      // The entry's hold remains, so this only counts the byte's holds down.
      if (FileControlBlock* block = lookup_file(data_file)) {
        static_cast<void>(unlock_record(offset, block));
      }
    }
    return 0;
  }
  LockEntry* match = entry_for(data_file, offset);
  if (match != nullptr && match->mode == isam_lock_mode && new_record == 0 &&
      (match->holds_lock || isam_lock_mode == mode_read_lock)) {
    return 0;  // already held
  }
  LockEntry* chosen = match;  // held under the other mode, or its slot released: taken over
  for (LockEntry& entry : lock_table) {
    if (chosen != nullptr) break;
    if (entry.file == -1) chosen = &entry;
  }
  if (chosen == nullptr) return set_isam_status(status::lock_table_full, data_file);
  const bool had_lock = match != nullptr && match->holds_lock;
  bool holds = had_lock;
  if (new_record != 0) {
    // A new slot comes region-locked from the file layer already.
    if (had_lock) {
      // The entry's hold remains, so this only counts the byte's holds down.
      if (FileControlBlock* block = lookup_file(data_file)) {
        static_cast<void>(unlock_record(offset, block));
      }
    }
    holds = true;
  } else {
    FileControlBlock* block = lookup_file(data_file);
    if (block == nullptr) return set_isam_status(io_status, data_file);
    std::int16_t rc = 0;
    if (isam_lock_mode == mode_lock && !had_lock) {
      rc = lock_record(offset, block);
      holds = rc == 0;
    } else if (isam_lock_mode == mode_read_lock) {
      rc = read_lock_record(offset, block);
    }
    if (rc != 0) return set_isam_status(io_status != 0 ? io_status : rc, data_file);
  }
  chosen->file = data_file;
  chosen->mode = isam_lock_mode;
  chosen->offset = offset;
  chosen->holds_lock = holds;
  return 0;
}

std::int16_t isam_release_slot(FileNumber data_file, RecordOffset offset) {
  const FileControlBlock* block = lookup_file(data_file);
  const int holds_before = block != nullptr ? record_lock_holds(offset, block) : 0;
  const std::int16_t rc = data_release_record(data_file, offset);
  // data_release_record unlocks the slot once it is marked released (and
  // not when it failed before that). The hold it gave back was the entry's.
  if (block != nullptr && record_lock_holds(offset, block) < holds_before) {
    if (LockEntry* entry = entry_for(data_file, offset)) entry->holds_lock = false;
  }
  return rc;
}

std::int16_t isam_lock(std::int16_t mode) {
  switch (mode) {
    case mode_suspend:
      if (isam_lock_mode == mode_lock || isam_lock_mode == mode_read_lock) isam_lock_mode = mode_suspend;
      break;
    case mode_resume_locking:
      if (isam_lock_mode == mode_suspend) isam_lock_mode = mode_lock;
      break;
    case mode_resume_reading:
      if (isam_lock_mode == mode_suspend) isam_lock_mode = mode_read_lock;
      break;
    case mode_read_lock:
      if (isam_lock_mode == mode_lock) isam_lock_mode = mode_read_lock;
      break;
    case mode_none:
    case mode_release_and_lock:
      for (LockEntry& entry : lock_table) {
        if (entry.file == -1) continue;
        // Each entry gives back the one hold it owns, and no other.
        // Releasing all cannot fail: a byte lock the system did not give up
        // goes when file 0 is closed, and the programs go on either way.
        if (entry.holds_lock) {
          if (FileControlBlock* block = lookup_file(entry.file)) {
            static_cast<void>(unlock_record(entry.offset, block));
          }
        }
        entry = LockEntry{};
      }
      isam_lock_mode = mode == mode_release_and_lock ? mode_lock : mode_none;
      break;
    case mode_lock:
      for (const LockEntry& entry : lock_table) {
        if (entry.file != -1) return set_isam_status(status::locks_still_held, 0);
      }
      isam_lock_mode = mode_lock;
      break;
    default:
      // Modes outside 0 to 6, negative ones included, change nothing.
      break;
  }
  isam_status = 0;
  return 0;
}
