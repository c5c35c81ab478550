#include "isam/record_surgery.h"

#include "file/compare_keys.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/record_space.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/index_engine.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"
#include "isam/record_reads.h"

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
