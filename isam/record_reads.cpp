// Reads in physical order and in key order, finds by key, and the current record.
#include "isam/record_reads.h"

#include <cstring>

#include "file/compare_keys.h"
#include "file/file_table.h"
#include "file/in_place_read.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/record_space.h"
#include "file/slot_format.h"
#include "file/status_codes.h"
#include "index/index_engine.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"

namespace {

// Scan statuses that mean the walk ran off either end of the file.
bool ran_off_end(std::int16_t code) {
  return code == status::offset_past_end || code == status::before_first_record ||
         code == status::short_read;
}

// The data file a key belongs to, or -1 (reported) when the number is no key of the set.
FileNumber owner_of_key(FileNumber key) {
  if (!is_key_of_set(key)) {
    set_isam_status(status::bad_file_number, key);
    return -1;
  }
  return key_owner[key];
}

}  // namespace

namespace {

// The checks of a record just read into buffer, and the current record.
// In line: for a walk's step (key and data file the same) it is a few tests.
[[gnu::always_inline]] inline std::int16_t accept_record(FileNumber data_file, FileNumber key, RecordOffset offset,
                                                         void* buffer) {
  const auto* record = static_cast<const std::uint8_t*>(buffer);
  if (slot_is_released(record) && control_blocks[data_file].header_image.file_type == file_type_data) {
    return set_isam_status(status::record_mismatch, data_file);
  }
  if (key != data_file && no_record_check[key] == 0) [[unlikely]] {
    // An index entry may point at a record that no longer carries its key.
    std::uint8_t built[key_buffer_size] = {};
    build_key(key, buffer, built, offset);
    if (compare_keys(built, target_key, &control_blocks[key]) != 0) {
      return set_isam_status(status::record_mismatch, data_file);
    }
  }
  current_record_offset[data_file] = offset;
  current_record_buffer[data_file] = buffer;
  return set_isam_status(0, 0);
}

// A physical walk reads each slot whole, mark and record in one transfer.
// Without locks it looks at the slot where the read-ahead holds it and copies
// only the record it hands on; with locks, and wherever the read-ahead cannot
// hold it, the slot is read into this buffer (as large as any record length).
// Either way the caller's buffer keeps its record while released slots are
// stepped over.
std::uint8_t walk_slot[0x10000];

}  // namespace

std::int16_t isam_read_at(FileNumber data_file, FileNumber key, RecordOffset offset, void* buffer) {
  if (data_read_record(data_file, offset, buffer) != 0) return set_isam_status(io_status, data_file);
  return accept_record(data_file, key, offset, buffer);
}

std::int16_t isam_fetch_found(FileNumber key, RecordOffset offset, void* buffer) {
  if (offset == 0) return set_isam_status(io_status != 0 ? io_status : status::no_record, key);
  FileNumber data_file = owner_of_key(key);
  if (data_file < 0) return isam_status;
  if (std::int16_t rc = isam_lock_record(offset, data_file)) return rc;
  return isam_read_at(data_file, key, offset, buffer);
}

namespace {

// From offset on, the nearest slot that holds no deleted record; locks and
// reads it. In line: a walk's step is this and a few tests around it.
[[gnu::always_inline]] inline std::int16_t scan_physical(FileControlBlock* block, RecordOffset offset, void* buffer,
                                                         WalkDirection direction) {
  set_io_status(0);
  isam_status = 0;
  const FileNumber data_file = block->file_number;
  const std::uint32_t length = block->header_image.record_length;
  const std::uint32_t first =
      direction == WalkDirection::backward ? first_record_position(block->header_image.record_length) : 0;
  if (direction == WalkDirection::backward && offset < first) {
    set_io_status(status::before_first_record);
    return set_isam_status(status::before_first_record, data_file);
  }
  // A record that is locked is read again under its lock, so only a walk
  // without locks may take its slots from bytes read ahead.
  const bool locking = isam_reads_take_locks();
  const std::uint8_t* slot = walk_slot;
  for (;;) {
    const std::int16_t read_rc =
        locking ? file_io(Transfer::read, block, offset, walk_slot, static_cast<std::uint16_t>(length))
                : file_walk_read_in_line(block, offset, walk_slot, static_cast<std::uint16_t>(length), &slot);
    if (read_rc != 0) break;
    if (!slot_is_released(slot)) break;
    if (direction == WalkDirection::forward) {
      if (offset > UINT32_MAX - length) {
        set_io_status(status::offset_past_end);
        break;
      }
      offset += length;
      std::int16_t rc = data_check_position_in_line(block, offset);
      if (rc != 0) {
        set_io_status(rc);
        break;
      }
    } else {
      if (offset < first + length) {
        set_io_status(status::before_first_record);
        break;
      }
      offset -= length;
    }
  }
  if (io_status != 0) return set_isam_status(io_status, data_file);
  // A record that is locked now must be read again under its lock: the slot
  // may have changed between the walk's read and the lock. Without locks the
  // lock table has nothing to do but give back a new slot's hold, which
  // only an add leaves behind: a walk's step skips the call.
  if (locking || new_record_flag != 0) {
    if (std::int16_t rc = isam_lock_record(offset, data_file)) return rc;
  }
  if (locking) return isam_read_at(data_file, data_file, offset, buffer);
  // The checks data_read_record makes: a slot behind the used area is no
  // record. Beyond the used area the header is read again, which may move
  // the read-ahead: the slot is kept aside first.
  if (slot != walk_slot && static_cast<std::int32_t>(offset) > block->header_image.last_used_byte) {
    std::memcpy(walk_slot, slot, length);
    slot = walk_slot;
  }
  if (data_check_position_in_line(block, offset) != 0) return set_isam_status(io_status, data_file);
  if (buffer == nullptr) return set_isam_status(set_io_status(status::no_buffer), data_file);
  std::memcpy(buffer, slot, length);
  return accept_record(data_file, data_file, offset, buffer);
}

}  // namespace

std::int16_t isam_end_record(WalkDirection direction, FileNumber file, void* buffer) {
  FileControlBlock* block = lookup_file(file);
  if (block == nullptr) return set_isam_status(io_status, file);
  if (block->header_image.file_type == file_type_index) {
    RecordOffset found = direction == WalkDirection::forward ? index_first_key(file, target_key)
                                                             : index_last_key(file, target_key);
    return isam_fetch_found(file, found, buffer);
  }
  RecordOffset offset = 0;
  if (direction == WalkDirection::forward) {
    offset = first_record_position(block->header_image.record_length);
  } else {
    RecordOffset beyond = static_cast<RecordOffset>(block->header_image.last_used_byte) + 1;
    std::int16_t rc = data_check_position(block, beyond);
    if (rc != 0 && rc != status::offset_past_end) return set_isam_status(rc, file);
    offset = static_cast<RecordOffset>(block->header_image.last_used_byte) -
             block->header_image.record_length + 1;
  }
  std::int16_t rc = scan_physical(block, offset, buffer, direction);
  if (ran_off_end(rc)) set_isam_status(status::no_record, file);
  return isam_status;
}

namespace {

// isam_step_record, in line where the direction is known: a walk's step
// then takes only its own direction's tests.
[[gnu::always_inline]] inline std::int16_t step_record(WalkDirection direction, FileNumber file, void* buffer) {
  FileControlBlock* block = lookup_file_in_line(file);
  if (block == nullptr) return set_isam_status(io_status, file);
  const bool by_key = block->header_image.file_type == file_type_index;
  FileNumber data_file = file;
  if (by_key) {
    data_file = owner_of_key(file);
    if (data_file < 0) return isam_status;
  }
  const RecordOffset current = current_record_offset[data_file];
  if (current == 0) return set_isam_status(status::no_current_record, data_file);
  if (by_key) {
    if (build_key(file, current_record_buffer[data_file], work_key, current) == 0) {
      return set_isam_status(status::no_record, file);
    }
    RecordOffset found = direction == WalkDirection::forward ? index_find_greater(file, work_key, target_key)
                                                             : index_find_less(file, work_key, target_key);
    return isam_fetch_found(file, found, buffer);
  }
  const std::uint32_t length = block->header_image.record_length;
  RecordOffset offset = 0;
  if (direction == WalkDirection::forward) {
    offset = current + length;
  } else {
    // Below the first record the backward scan reports 27; keep the offset from wrapping.
    offset = current >= length ? current - length : 0;
  }
  std::int16_t rc = scan_physical(block, offset, buffer, direction);
  if (ran_off_end(rc)) set_isam_status(status::no_record, file);
  return isam_status;
}

}  // namespace

std::int16_t isam_step_record(WalkDirection direction, FileNumber file, void* buffer) {
  return direction == WalkDirection::forward ? step_record(WalkDirection::forward, file, buffer)
                                             : step_record(WalkDirection::backward, file, buffer);
}

RecordOffset current_record_position(FileNumber data_file) {
  isam_status = 0;
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr) {
    set_isam_status(io_status, data_file);
    return 0;
  }
  if (block->header_image.file_type != file_type_data) {
    set_isam_status(status::not_data_file, data_file);
    return 0;
  }
  const RecordOffset offset = current_record_offset[data_file];
  if (offset == 0) {
    set_isam_status(status::no_current_record, data_file);
    return 0;
  }
  isam_lock_record(offset, data_file);
  return isam_status == 0 ? offset : 0;
}

std::int16_t isam_first_record(FileNumber file, void* buffer) {
  return isam_end_record(WalkDirection::forward, file, buffer);
}

std::int16_t isam_last_record(FileNumber file, void* buffer) {
  return isam_end_record(WalkDirection::backward, file, buffer);
}

std::int16_t isam_next_record(FileNumber file, void* buffer) {
  return step_record(WalkDirection::forward, file, buffer);
}

std::int16_t isam_previous_record(FileNumber file, void* buffer) {
  return step_record(WalkDirection::backward, file, buffer);
}

namespace {

enum class FindKind { equal, at_least, at_most };

std::int16_t find_record(FindKind kind, FileNumber key, const void* target, void* buffer) {
  FileControlBlock* block = lookup_file(key);
  if (block == nullptr) return set_isam_status(io_status, key);
  if (owner_of_key(key) < 0) return isam_status;
  const auto* bytes = static_cast<const std::uint8_t*>(target);
  if (bytes == nullptr) return set_isam_status(status::no_buffer, key);
  RecordOffset found = 0;
  switch (kind) {
    case FindKind::equal: {
      std::int16_t length = block->header_image.key_length;
      if (length > key_buffer_size) length = key_buffer_size;
      for (int i = 0; i < length; ++i) target_key[i] = bytes[i];
      found = index_find_equal(key, target_key);
      break;
    }
    case FindKind::at_least:
      found = index_find_at_least(key, bytes, target_key);
      break;
    case FindKind::at_most:
      found = index_find_at_most(key, bytes, target_key);
      break;
  }
  // The record's lines are asked for while the found key makes its way to
  // the read: the lock, the position checks.
  if (found != 0) file_prefetch(&control_blocks[key_owner[key]], found, 0);
  return isam_fetch_found(key, found, buffer);
}

}  // namespace

std::int16_t isam_find_record(FileNumber key, const void* target, void* buffer) {
  return find_record(FindKind::equal, key, target, buffer);
}

std::int16_t isam_find_at_least_record(FileNumber key, const void* target, void* buffer) {
  return find_record(FindKind::at_least, key, target, buffer);
}

std::int16_t isam_find_at_most_record(FileNumber key, const void* target, void* buffer) {
  return find_record(FindKind::at_most, key, target, buffer);
}

std::int16_t isam_reread_record(FileNumber data_file, void* buffer) {
  isam_status = 0;
  if (!file_number_in_tables(data_file)) return set_isam_status(status::bad_file_number, data_file);
  const RecordOffset offset = current_record_offset[data_file];
  if (offset == 0) return set_isam_status(status::no_current_record, data_file);
  if (std::int16_t rc = isam_lock_record(offset, data_file)) return rc;
  return isam_read_at(data_file, data_file, offset, buffer);
}
