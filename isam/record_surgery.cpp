#include "isam/record_surgery.h"

#include "file/compare_keys.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/slot_format.h"
#include "file/slot_walk.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/index_engine.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"
#include "isam/record_reads.h"
#include "isam/record_updates.h"

namespace {

constexpr std::int16_t split_mode_default = 0;

// The data file open and of type data, and its record locked. 0 or a status.
std::int16_t prepare(FileNumber data_file, RecordOffset offset) {
  isam_status = 0;
  if (!file_number_in_tables(data_file)) return set_isam_status(status::bad_file_number, data_file);
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr) return set_isam_status(io_status, data_file);
  if (block->header_image.file_type != file_type_data) return set_isam_status(status::not_data_file, data_file);
  if (data_check_position(block, offset) != 0) return set_isam_status(io_status, data_file);
  return isam_lock_record(offset, data_file);
}

bool points_here(FileNumber key, const std::uint8_t* built, RecordOffset offset) {
  return index_find_equal(key, built) == offset;
}

}  // namespace

std::int16_t isam_rekey_record_at(FileNumber data_file, RecordOffset offset, const void* old_record,
                                  const void* new_record) {
  if (std::int16_t rc = prepare(data_file, offset)) return rc;
  std::uint8_t old_key[key_buffer_size];
  std::uint8_t new_key[key_buffer_size];
  // First every refusal, so that a refused call changes nothing.
  for (int i = 0; i < max_keys_per_file && key_list[data_file][i] != -1; ++i) {
    const FileNumber key = key_list[data_file][i];
    const std::uint16_t old_length = build_key(key, old_record, old_key, offset);
    const std::uint16_t new_length = build_key(key, new_record, new_key, offset);
    if (old_length == new_length && compare_keys(old_key, new_key, &control_blocks[key]) == 0) continue;
    if (new_length == 0) continue;
    const RecordOffset holder = index_find_equal(key, new_key);
    if (holder == 0 && io_status != 0) return set_isam_status(io_status, key);
    if (holder != 0 && holder != offset) return set_isam_status(status::duplicate_key, key);
  }
  for (int i = 0; i < max_keys_per_file && key_list[data_file][i] != -1; ++i) {
    const FileNumber key = key_list[data_file][i];
    const std::uint16_t old_length = build_key(key, old_record, old_key, offset);
    const std::uint16_t new_length = build_key(key, new_record, new_key, offset);
    if (old_length == new_length && compare_keys(old_key, new_key, &control_blocks[key]) == 0) continue;
    if (old_length != 0 && points_here(key, old_key, offset) && index_delete_key(key, old_key, offset) != 0) {
      flush_system_buffers();
      return set_isam_status(io_status, key);
    }
    if (new_length != 0 && !points_here(key, new_key, offset) &&
        index_add_key(key, new_key, offset, split_mode_default) != 0) {
      flush_system_buffers();
      return set_isam_status(io_status, key);
    }
  }
  const std::int16_t written = data_write_record(data_file, offset, new_record);
  flush_system_buffers();
  return written != 0 ? set_isam_status(io_status, data_file) : 0;
}

std::int16_t isam_remove_record_at(FileNumber data_file, RecordOffset offset, const void* record) {
  if (std::int16_t rc = prepare(data_file, offset)) return rc;
  std::uint8_t built[key_buffer_size];
  for (int i = 0; i < max_keys_per_file && key_list[data_file][i] != -1; ++i) {
    const FileNumber key = key_list[data_file][i];
    if (build_key(key, record, built, offset) == 0) continue;  // null key: not indexed
    if (points_here(key, built, offset) && index_delete_key(key, built, offset) != 0) {
      flush_system_buffers();
      return set_isam_status(io_status, key);
    }
  }
  const std::int16_t released = isam_release_slot(data_file, offset);
  flush_system_buffers();
  if (released != 0) return set_isam_status(io_status, data_file);
  return 0;
}

namespace {

constexpr RecordOffset header_lock = 0;

bool lock_table_holds(FileNumber data_file, RecordOffset offset) {
  for (const LockEntry& entry : lock_table)
    if (entry.file == data_file && entry.offset == offset && entry.holds_lock) return true;
  return false;
}

// Under the data header's lock: finds the slot on the released-slot chain,
// links its predecessor (or the head) past it and counts it as a record
// again. The slot comes back region-locked, as data_new_record hands out a
// new one. 0 or a status.
std::int16_t take_slot_from_chain(FileControlBlock* block, RecordOffset offset) {
  std::int16_t rc = lock_record(header_lock, block);
  if (rc != 0) return rc;
  const auto failing = [&](std::int16_t failure) {
    // The failure is what the caller hears of; a header lock that will not go
    // back goes with the handle when the set is closed.
    static_cast<void>(unlock_record(header_lock, block));
    return failure;
  };
  // Another program may have released or reused slots since the header was read.
  rc = file_read_header(block);
  if (rc != 0) return failing(rc);
  FileHeader& header = block->header_image;
  if (header.record_length == 0) return failing(status::bad_geometry);
  std::int16_t read_status = 0;
  const SlotBytesReader read = slot_reader_through(block, read_status);
  RecordOffset previous = 0;
  RecordOffset next = 0;
  const ChainWalk walk = walk_released_chain(measure_slot_space(header).space, header.deleted_chain_head, read,
                                             nullptr, [&](RecordOffset slot, RecordOffset link) {
                                               if (slot == offset) {
                                                 next = link;
                                                 return false;
                                               }
                                               previous = slot;
                                               return true;
                                             });
  if (!walk.stopped) {
    if (walk.fault == LinkFault::unreadable) return failing(read_status);
    // A chain that ends without the slot is as wrong as one that breaks.
    return failing(walk.fault == LinkFault::longer_than_slots ? status::endless_chain : status::bad_deleted_chain);
  }
  rc = lock_record(offset, block);
  if (rc != 0) return failing(rc);
  const auto relink = [&](RecordOffset target) {
    std::uint8_t patched[released_mark_size];
    encode_released_slot(patched, target);
    return file_io(Transfer::write, block, previous, patched, released_mark_size);
  };
  if (previous != 0) {
    rc = relink(next);
    if (rc != 0) {
      static_cast<void>(unlock_record(offset, block));  // the slot stays released
      return failing(rc);
    }
  } else {
    header.deleted_chain_head = next;
  }
  ++header.entry_count;
  rc = file_write_header(block);
  if (rc != 0) {
    --header.entry_count;
    if (previous != 0 && relink(offset) != 0) rc = status::undo_failed;
    if (previous == 0) header.deleted_chain_head = offset;
    static_cast<void>(unlock_record(offset, block));
    return failing(rc);
  }
  // The header is written: the slot is ours. A header lock that cannot be
  // released stays with the set's handle until the set is closed.
  static_cast<void>(unlock_record(header_lock, block));
  return 0;
}

}  // namespace

std::int16_t isam_restore_record_at(FileNumber data_file, RecordOffset offset, const void* record) {
  isam_status = 0;
  if (!file_number_in_tables(data_file)) return set_isam_status(status::bad_file_number, data_file);
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr) return set_isam_status(io_status, data_file);
  if (block->header_image.file_type != file_type_data) return set_isam_status(status::not_data_file, data_file);
  if (record == nullptr) return set_isam_status(status::no_buffer, data_file);
  if (std::int16_t rc = check_writable(block)) return set_isam_status(rc, data_file);
  if (data_check_position(block, offset) != 0) return set_isam_status(io_status, data_file);
  // Every refusal first, so that a refused call changes nothing.
  std::uint8_t built[key_buffer_size];
  for (int i = 0; i < max_keys_per_file && key_list[data_file][i] != -1; ++i) {
    const FileNumber key = key_list[data_file][i];
    if (build_key(key, record, built, offset) == 0) continue;  // null key: not indexed
    const RecordOffset holder = index_find_equal(key, built);
    if (holder == 0 && io_status != 0) return set_isam_status(io_status, key);
    if (holder != 0 && holder != offset) return set_isam_status(status::duplicate_key, key);
  }
  if (std::int16_t rc = take_slot_from_chain(block, offset)) return set_isam_status(set_io_status(rc), data_file);
  new_record_flag = 1;
  if (std::int16_t rc = isam_lock_record(offset, data_file)) {
    static_cast<void>(isam_release_slot(data_file, offset));  // the failure to lock is the status
    flush_system_buffers();
    return rc;
  }
  if (data_write_record(data_file, offset, record) != 0) {
    set_isam_status(io_status, data_file);
    // Nothing points at the slot yet: it goes back on the chain.
    if (isam_release_slot(data_file, offset) != 0) isam_status = status::undo_failed;
    flush_system_buffers();
    return isam_status;
  }
  // On a failure the add's own undo takes the keys out and gives the slot back.
  if (add_all_keys(data_file, record, offset) != 0) return isam_status;
  if (!lock_table_holds(data_file, offset)) {
    static_cast<void>(unlock_record(offset, block));  // the record is in; a lock left goes with the handle
    set_io_status(0);
  }
  flush_system_buffers();
  return 0;
}
