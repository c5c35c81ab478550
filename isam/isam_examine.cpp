/*
 * Lets a caller look at headers, records, keys and geometry through the file layer's own
 * functions, without changing a record. The unlocked looks at headers, keys and records put
 * io_status back afterwards, so they leave no trace in it. The two locked reads instead return a
 * status, and hold their lock only within the one call.
 */
#include "isam/isam_examine.h"

#include "file/compare_keys.h"
#include "file/control_block.h"
#include "file/file_length.h"
#include "file/file_table.h"
#include "file/header_geometry.h"
#include "file/io_status.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "isam/isam_tables.h"

bool inspect_file_header(FileNumber file, FileHeader& header) {
  // A failed lookup leaves its reason in io_status; restoring the old value keeps the caller's
  // last status intact, and false alone reports the failure.
  const std::int16_t saved = io_status;
  const FileControlBlock* block = lookup_file(file);
  set_io_status(saved);
  if (block == nullptr) return false;
  header = block->header_image;
  return true;
}

int inspect_compare_keys(FileNumber key, const std::uint8_t* a, const std::uint8_t* b) {
  const std::int16_t saved = io_status;
  const FileControlBlock* block = lookup_file(key);
  set_io_status(saved);
  if (block == nullptr) return -1;  // no member to compare under: never equal
  return compare_keys(a, b, block);
}

std::int16_t inspect_io_status() { return io_status; }

// Takes no lock, so another register may be rewriting the record meanwhile; the reason for a
// failed read is dropped with the restored io_status.
bool inspect_read_record(FileNumber data_file, std::uint32_t offset, void* buffer) {
  const std::int16_t saved = io_status;
  const bool read = data_read_record(data_file, offset, buffer) == 0;
  set_io_status(saved);
  return read;
}

std::int16_t inspect_read_record_locked(FileNumber data_file, std::uint32_t offset, void* buffer) {
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr) return io_status;
  if (std::int16_t locked = lock_record(offset, block); locked != 0) return locked;
  const std::int16_t read = data_read_record(data_file, offset, buffer);
  // Runs after a failed read too, or the record would stay locked. The read's failure outranks the
  // unlock's, so a nonzero result can also come with a filled buffer.
  const std::int16_t unlocked = unlock_record(offset, block);
  return read != 0 ? read : unlocked;
}

std::int16_t inspect_header_locked(FileNumber file, FileHeader& header) {
  FileControlBlock* block = lookup_file(file);
  if (block == nullptr) return io_status;
  FileControlBlock* host = host_block(block);
  // The host's type picks the lock family: position 0 is locked as a node in an index, as a record
  // otherwise.
  const bool index = host->header_image.file_type == file_type_index;
  constexpr RecordOffset header_lock = 0;
  if (std::int16_t locked = index ? lock_node(header_lock, host) : lock_record(header_lock, host); locked != 0)
    return locked;
  const std::int16_t read = file_read_header(host);
  const std::int16_t unlocked = index ? unlock_node(header_lock, host) : unlock_record(header_lock, host);
  if (read != 0) return read;
  // Copied from the block asked for, which may be a member rather than the host; after a failed
  // read, header stays untouched.
  header = block->header_image;
  return unlocked;
}

std::uint32_t inspect_first_slot(std::uint16_t record_length) { return first_record_position(record_length); }

std::int16_t inspect_data_geometry(const FileHeader& header) { return check_data_geometry(header); }

std::int16_t inspect_index_member_geometry(std::uint16_t node_length, const FileHeader& member) {
  return check_index_member_geometry(node_length, member);
}

std::uint16_t inspect_node_header_size() { return node_header_size; }

const char* inspect_status_meaning(std::int16_t status) { return status_meaning(status); }

// The test comes first because it guards the subscript into key_owner.
FileNumber inspect_key_owner(FileNumber key) { return is_key_of_set(key) ? key_owner[key] : -1; }

std::int16_t inspect_take_lock_refusal() { return take_lock_refusal(); }

bool inspect_data_file_cut_short(FileNumber data_file) { return data_file_cut_short(data_file); }
