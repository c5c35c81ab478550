// Adding, rewriting and deleting records with every index of the data file
// kept in step, and the undo of an update that failed half-way.
#include "isam/record_updates.h"

#include <chrono>

#include "file/compare_keys.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/slot_format.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/index_engine.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"
#include "isam/record_reads.h"
#include "platform/transfer_locks.h"

namespace {

constexpr std::int16_t split_mode_default = 0;

// Number of keys of a data file: its key_list row up to 12 slots or a -1.
int key_count_of(FileNumber data_file) {
  int n = 0;
  while (n < max_keys_per_file && key_list[data_file][n] != -1) ++n;
  return n;
}

bool keys_equal(const std::uint8_t* a, const std::uint8_t* b, FileNumber key) {
  return compare_keys(a, b, &control_blocks[key]) == 0;
}

// The index engine refuses these before it changes anything; every other
// failure (a read, write or lock) may have come after the entry was already
// written or removed, so the key's state has to be looked at again.
bool refused_before_change(std::int16_t code) {
  return code == status::duplicate_key || code == status::key_other_record ||
         code == status::key_not_found || code == status::zero_record_offset ||
         code == status::read_only_file;
}

// An undo meets the same busy locks as the update it takes back, held by the
// same other registers. A lock time-out changes nothing in the index or the
// data file, so the step is tried again while another register holds what it
// needs, for as long as some forty time-outs: only then is the record left
// out of step with its keys (105). The rounds are counted, and on a quiet
// machine forty of them pass in milliseconds; where locks bind transfers the
// register holding a header lock may be waiting up to a transfer's patience
// for another's record lock in the header it must write. So the undo also
// keeps trying for a few such patiences before it gives up.
constexpr int undo_lock_rounds = 40;
constexpr auto undo_lock_patience = std::chrono::milliseconds(4 * lock_violation_patience_ms);

bool busy_lock(std::int16_t code) { return code == status::node_locked || code == status::record_locked; }

template <typename Step>
std::int16_t retrying_busy_locks(Step step) {
  const auto give_up = std::chrono::steady_clock::now() + undo_lock_patience;
  for (int round = 0;; ++round) {
    const std::int16_t rc = step();
    if (!busy_lock(rc)) return rc;
    if (round >= undo_lock_rounds && std::chrono::steady_clock::now() >= give_up) return rc;
  }
}

// Whether the index holds the record's key for this offset. present is set;
// false is returned when the search itself failed.
bool key_present(FileNumber key, const void* record, RecordOffset offset, bool& present) {
  std::uint8_t probe[key_buffer_size] = {};
  present = false;
  if (build_key(key, record, probe, offset) == 0) return true;  // null keys are never stored
  RecordOffset found = index_find_equal(key, probe);
  if (found == 0 && io_status != 0) return false;
  present = found == offset;
  return true;
}

// After an index call for the record's key failed, makes the index hold the
// key (want_present) or not, as before the call. False when that fails.
bool reconcile_key(FileNumber key, std::int16_t failure, const void* record, RecordOffset offset,
                   bool want_present) {
  if (refused_before_change(failure)) return true;
  bool present = false;
  if (!key_present(key, record, offset, present)) return false;
  if (present == want_present) return true;
  std::uint8_t buffer[key_buffer_size] = {};
  if (build_key(key, record, buffer, 0) == 0) return true;
  const std::int16_t rc = retrying_busy_locks([&] {
    return want_present ? index_add_key(key, buffer, offset, split_mode_default)
                        : index_delete_key(key, buffer, offset);
  });
  return rc == 0;
}

// Whether the slot's first byte marks it released; false when it cannot be read.
bool slot_released(FileNumber data_file, RecordOffset offset, bool& released) {
  released = false;
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr) return false;
  if (file_io(Transfer::read, block, offset, scratch_block, 1) != 0) return false;
  released = slot_is_released(scratch_block);
  return true;
}

// Releases a slot that a failed update took or wrote. A release that did not
// get as far as marking the slot leaves a record without keys: 105.
void release_slot(FileNumber data_file, RecordOffset offset) {
  if (retrying_busy_locks([&] { return isam_release_slot(data_file, offset); }) == 0) return;
  bool released = false;
  if (!slot_released(data_file, offset, released) || !released) isam_status = status::undo_failed;
}

bool lock_table_holds(FileNumber data_file, RecordOffset offset) {
  for (const LockEntry& entry : lock_table) {
    if (entry.file == data_file && entry.offset == offset) return entry.holds_lock;
  }
  return false;
}

}  // namespace

void store_serial_number(FileNumber data_file, void* record) {
  const std::uint16_t serial_position = control_blocks[data_file].serial_position;
  if (serial_position == 0) return;
  // The serial field is 4 bytes, least significant first; a field that the
  // record ends inside gets the bytes that fit.
  const int record_length = control_blocks[data_file].header_image.record_length;
  const int start = serial_position - 1;
  auto* bytes = static_cast<std::uint8_t*>(record);
  for (int i = 0; i < 4 && start + i < record_length; ++i) {
    bytes[start + i] = static_cast<std::uint8_t>(last_serial_number >> (8 * i));
  }
}

void undo_update(UpdateKind kind, FileNumber data_file, int key_count, const void* record,
                 RecordOffset new_offset, RecordOffset old_offset) {
  for (int i = key_count - 1; i >= 0; --i) {
    const FileNumber key = key_list[data_file][i];
    std::int16_t rc = 0;
    switch (kind) {
      case UpdateKind::add:
        if (build_key(key, record, work_key, 0) != 0) {
          rc = retrying_busy_locks([&] { return index_delete_key(key, work_key, new_offset); });
        }
        break;
      case UpdateKind::delete_record:
        if (build_key(key, record, work_key, 0) != 0) {
          rc = retrying_busy_locks([&] { return index_add_key(key, work_key, old_offset, split_mode_default); });
        }
        break;
      case UpdateKind::rewrite: {
        std::uint16_t old_length = build_key(key, current_record_buffer[data_file], target_key, old_offset);
        std::uint16_t new_length = build_key(key, record, work_key, new_offset);
        if (new_offset == old_offset && keys_equal(target_key, work_key, key)) break;
        if (new_length != 0 &&
            retrying_busy_locks([&] { return index_delete_key(key, work_key, new_offset); }) != 0) {
          rc = io_status;
        }
        if (old_length != 0 && retrying_busy_locks([&] {
              return index_add_key(key, target_key, old_offset, split_mode_default);
            }) != 0) {
          rc = io_status;
        }
        break;
      }
    }
    if (rc != 0) isam_status = status::undo_failed;
  }
  // The new slot goes back only after its keys are out: once released, the
  // next add of any register may take the same offset, and a key of ours
  // still naming it would then name that register's record (its add meeting
  // our duplicates-key entry as a duplicate key, 2). A key that could not be
  // taken out keeps the slot and the record it names.
  if (kind == UpdateKind::add || (kind == UpdateKind::rewrite && new_offset != old_offset)) {
    if (isam_status != status::undo_failed) {
      release_slot(data_file, new_offset);
    } else if (!lock_table_holds(data_file, new_offset)) {
      // Nor is the kept slot left locked against the other registers; a
      // failed unlock adds nothing to the 105 reported.
      if (FileControlBlock* block = lookup_file(data_file)) {
        static_cast<void>(unlock_record(new_offset, block));
      }
    }
  }
  flush_system_buffers();
}

std::int16_t add_all_keys(FileNumber data_file, const void* record, RecordOffset offset) {
  for (int i = 0; i < max_keys_per_file && key_list[data_file][i] != -1; ++i) {
    const FileNumber key = key_list[data_file][i];
    if (build_key(key, record, work_key, 0) == 0) continue;
    if (index_add_key(key, work_key, offset, split_mode_default) != 0) {
      const std::int16_t failure = set_isam_status(io_status, key);
      if (!reconcile_key(key, failure, record, offset, false)) isam_status = status::undo_failed;
      undo_update(UpdateKind::add, data_file, i, record, offset, 0);
      return isam_status;
    }
  }
  return 0;
}

std::int16_t replace_changed_keys(FileNumber data_file, const void* new_record, RecordOffset new_offset,
                                  RecordOffset old_offset) {
  const void* old_record = current_record_buffer[data_file];
  const int count = key_count_of(data_file);
  for (int i = 0; i < count; ++i) {
    const FileNumber key = key_list[data_file][i];
    std::uint16_t old_length = build_key(key, old_record, target_key, old_offset);
    std::uint16_t new_length = build_key(key, new_record, work_key, new_offset);
    if (new_offset == old_offset && keys_equal(target_key, work_key, key)) continue;
    if (old_length != 0 && index_delete_key(key, target_key, old_offset) != 0) {
      const std::int16_t failure = set_isam_status(io_status, key);
      if (!reconcile_key(key, failure, old_record, old_offset, true)) isam_status = status::undo_failed;
      undo_update(UpdateKind::rewrite, data_file, i, new_record, new_offset, old_offset);
      return isam_status;
    }
    if (new_length != 0 && index_add_key(key, work_key, new_offset, split_mode_default) != 0) {
      const std::int16_t failure = set_isam_status(io_status, key);
      bool sound = reconcile_key(key, failure, new_record, new_offset, false);
      if (old_length != 0) {
        build_key(key, old_record, target_key, old_offset);
        if (retrying_busy_locks([&] { return index_add_key(key, target_key, old_offset, split_mode_default); }) != 0)
          sound = false;
      }
      if (!sound) isam_status = status::undo_failed;
      undo_update(UpdateKind::rewrite, data_file, i, new_record, new_offset, old_offset);
      return isam_status;
    }
  }
  return static_cast<std::int16_t>(-count);
}

std::int16_t delete_all_keys(FileNumber data_file, const void* record, RecordOffset offset) {
  const int count = key_count_of(data_file);
  for (int i = 0; i < count; ++i) {
    const FileNumber key = key_list[data_file][i];
    if (build_key(key, record, work_key, 0) == 0) continue;
    if (index_delete_key(key, work_key, offset) != 0) {
      const std::int16_t failure = set_isam_status(io_status, key);
      if (!reconcile_key(key, failure, record, offset, true)) isam_status = status::undo_failed;
      undo_update(UpdateKind::delete_record, data_file, i, record, 0, offset);
      return isam_status;
    }
  }
  return static_cast<std::int16_t>(-count);
}

std::int16_t isam_add_record(FileNumber data_file, void* record) {
  isam_status = 0;
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr) return set_isam_status(io_status, data_file);
  if (block->header_image.file_type != file_type_data) return set_isam_status(status::not_data_file, data_file);
  if (record == nullptr) return set_isam_status(status::no_buffer, data_file);
  const RecordOffset offset = data_new_record(data_file);
  if (offset == 0) return set_isam_status(io_status, data_file);
  store_serial_number(data_file, record);
  new_record_flag = 1;
  if (std::int16_t rc = isam_lock_record(offset, data_file)) {
    // The slot is taken but was never written: give it back, or it is lost.
    // A slot never written reads released (or, past a file end not yet
    // pre-filled, not at all) whether or not the release got through, so
    // only the release's own status tells. A release that failed only to
    // give up the header lock (41) is complete in the file, and the stuck
    // lock is what the caller must hear of; any other failure leaves the
    // file counting a record that is not there, which is no plain refusal.
    const std::int16_t released = retrying_busy_locks([&] { return isam_release_slot(data_file, offset); });
    if (released == status::unlock_failed) {
      rc = set_isam_status(released, data_file);
    } else if (released != 0) {
      // The lock table does not hold the slot, so nothing else would unlock
      // it; a failed unlock adds nothing to the 105 reported.
      if (!lock_table_holds(data_file, offset)) {
        if (FileControlBlock* current = lookup_file(data_file)) {
          static_cast<void>(unlock_record(offset, current));
        }
      }
      rc = set_isam_status(status::undo_failed, data_file);
    }
    flush_system_buffers();
    return rc;
  }
  if (data_write_record(data_file, offset, record) != 0) {
    set_isam_status(io_status, data_file);
    undo_update(UpdateKind::add, data_file, 0, record, offset, 0);
    return isam_status;
  }
  if (add_all_keys(data_file, record, offset) != 0) return isam_status;
  // data_new_record left the slot region-locked; when the lock table does not
  // hold it (lock modes 0 and 3, unless a suspended entry held the slot
  // already) nothing else would ever release it. The add is complete by
  // now: a failure here must not read as a failed add, which a caller would
  // retry into a second record; a byte lock left goes when file 0 is closed.
  if (!lock_table_holds(data_file, offset)) {
    if (FileControlBlock* current = lookup_file(data_file)) {
      static_cast<void>(unlock_record(offset, current));
    }
    set_io_status(0);
  }
  current_record_offset[data_file] = offset;
  current_record_buffer[data_file] = record;
  flush_system_buffers();
  return 0;
}

std::int16_t isam_rewrite_record(FileNumber data_file, void* record) {
  const RecordOffset offset = current_record_position(data_file);
  if (offset == 0) return isam_status;
  if (record == nullptr) return set_isam_status(status::no_buffer, data_file);
  const std::int16_t r = replace_changed_keys(data_file, record, offset, offset);
  if (r > 0) return isam_status;
  if (data_write_record(data_file, offset, record) != 0) {
    const std::int16_t failure = set_isam_status(io_status, data_file);
    undo_update(UpdateKind::rewrite, data_file, -r, record, offset, offset);
    // A short write, or a network drive lost in the middle of the transfer,
    // may have left some of the new image on disk; put the old one back so
    // that the record matches its keys again (after a lost drive that write
    // most likely fails too, and says so: 105). Every other failure
    // (read-only file, position, seek) came before a byte was written.
    const void* old_record = current_record_buffer[data_file];
    const bool partly_written = failure == status::short_write || failure == status::drive_lost;
    if (partly_written && old_record != record &&
        data_write_record(data_file, offset, old_record) != 0) {
      isam_status = status::undo_failed;
    }
    flush_system_buffers();
    return isam_status;
  }
  current_record_offset[data_file] = offset;
  current_record_buffer[data_file] = record;
  flush_system_buffers();
  return 0;
}

std::int16_t isam_delete_record(FileNumber data_file) {
  const RecordOffset offset = current_record_position(data_file);
  if (offset == 0) return isam_status;
  const void* record = current_record_buffer[data_file];
  const std::int16_t r = delete_all_keys(data_file, record, offset);
  if (r > 0) return isam_status;
  if (isam_release_slot(data_file, offset) != 0) {
    set_isam_status(io_status, data_file);
    // The release may have marked the slot before it failed on the header:
    // then the record is gone, and so must its keys stay.
    bool released = false;
    if (!slot_released(data_file, offset, released)) {
      isam_status = status::undo_failed;
      flush_system_buffers();
      return isam_status;
    }
    if (released) {
      flush_system_buffers();
      return isam_status;
    }
    undo_update(UpdateKind::delete_record, data_file, -r, record, 0, offset);
    return isam_status;
  }
  flush_system_buffers();
  return 0;
}
