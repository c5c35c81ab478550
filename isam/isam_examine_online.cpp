/*
 * Takes and gives back one header or record lock per call, and the caller keeps the hold in
 * between. Header calls go through the host block, so a member's number locks the index file that
 * holds it; record calls use the data file's own block. Only a hold that returned 0 is to be
 * paired with its release.
 */
#include "isam/isam_examine_online.h"

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"

namespace {

constexpr RecordOffset header_lock = 0;

FileControlBlock* host_of(FileNumber file) {
  FileControlBlock* block = lookup_file(file);
  return block == nullptr ? nullptr : host_block(block);
}

bool is_index(const FileControlBlock* host) { return host->header_image.file_type == file_type_index; }

}  // namespace

std::int16_t inspect_hold_header(FileNumber file) {
  FileControlBlock* host = host_of(file);
  if (host == nullptr) return io_status;
  // Kept in a local so that the unlock after a failed read is of the same kind as the lock,
  // whatever the read left in header_image.
  const bool index = is_index(host);
  if (std::int16_t locked = index ? lock_node(header_lock, host) : lock_record(header_lock, host); locked != 0)
    return locked;
  const std::int16_t read = file_read_header(host);
  if (read == 0) return 0;
  // Not read: nothing to hold it for.
  static_cast<void>(index ? unlock_node(header_lock, host) : unlock_record(header_lock, host));
  return read;
}

std::int16_t inspect_release_header(FileNumber file) {
  FileControlBlock* host = host_of(file);
  if (host == nullptr) return io_status;
  return is_index(host) ? unlock_node(header_lock, host) : unlock_record(header_lock, host);
}

std::int16_t inspect_hold_record(FileNumber data_file, std::uint32_t offset) {
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr) return io_status;
  return lock_record(offset, block);
}

std::int16_t inspect_release_record(FileNumber data_file, std::uint32_t offset) {
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr) return io_status;
  return unlock_record(offset, block);
}

// Takes no lock and checks for none: inspect_hold_record must have returned 0 for this slot first.
std::int16_t inspect_read_held_record(FileNumber data_file, std::uint32_t offset, void* buffer) {
  return data_read_record(data_file, offset, buffer);
}
