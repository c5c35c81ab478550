// The lock table and the ISAM lock modes.
#include "file/file_table.h"
#include "file/io_status.h"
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

bool isam_reads_take_locks() { return isam_lock_mode != mode_none && isam_lock_mode != mode_suspend; }

std::int16_t isam_lock_record(RecordOffset offset, FileNumber data_file) {
  const std::int16_t new_record = new_record_flag;
  new_record_flag = 0;
  if (isam_lock_mode == mode_none || isam_lock_mode == mode_suspend) return 0;
  LockEntry* chosen = nullptr;
  for (LockEntry& entry : lock_table) {
    if (entry.file == data_file && entry.offset == offset) {
      if (entry.mode == isam_lock_mode) return 0;
      chosen = &entry;  // held under the other mode: taken over
      break;
    }
    if (entry.file == -1 && chosen == nullptr) chosen = &entry;
  }
  if (chosen == nullptr) return set_isam_status(status::lock_table_full, data_file);
  if (new_record == 0) {
    // A new slot comes region-locked from the file layer already.
    FileControlBlock* block = lookup_file(data_file);
    if (block == nullptr) return set_isam_status(io_status, data_file);
    std::int16_t rc = 0;
    if (isam_lock_mode == mode_lock) {
      rc = lock_record(offset, block);
    } else if (isam_lock_mode == mode_read_lock) {
      rc = read_lock_record(offset, block);
    }
    if (rc != 0) return set_isam_status(io_status != 0 ? io_status : rc, data_file);
  }
  chosen->file = data_file;
  chosen->mode = isam_lock_mode;
  chosen->offset = offset;
  return 0;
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
        if (FileControlBlock* block = lookup_file(entry.file)) unlock_record(entry.offset, block);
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
