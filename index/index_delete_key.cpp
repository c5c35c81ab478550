// Removing the entry of one key and one record from a member. Nodes only lose
// entries: no merging, no rebalancing, empty leaves stay chained.
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/engine_locks.h"
#include "index/engine_state.h"
#include "index/index_engine.h"
#include "index/index_insert.h"
#include "index/node_cache.h"
#include "index/node_damage.h"
#include "index/node_search.h"

// Removes the current entry from the node image.
void node_remove_entry(NodeBuffer* slot) {
  if (slot->current_entry == slot->key_count) {
    slot->key_count = static_cast<std::int16_t>(slot->key_count - 1);
    slot->bytes_used = static_cast<std::uint16_t>(slot->bytes_used - slot->current_length);
    slot->current_entry = 0;
    slot->current_offset = 0;
    slot->current_length = 0;
    return;
  }
  const int from = static_cast<std::uint16_t>(slot->current_offset);
  const int length = slot->current_length;
  const int used = slot->bytes_used;
  for (int i = from + length; i < used; ++i) slot->key_area[i - length] = slot->key_area[i];
  slot->bytes_used = static_cast<std::uint16_t>(used - length);
  slot->key_count = static_cast<std::int16_t>(slot->key_count - 1);
}

namespace {

// The leaf as it was in the file before the entry went, kept until the
// delete is counted.
std::uint8_t leaf_before[max_node_length];

// A write of the delete failed after the leaf's own may have reached the
// file (wholly, or part of it: a short write, a drive lost in the middle):
// the leaf is put back as it was and, after a failed write of the count,
// the headers rewritten with the count the member had (index_count_keys
// left it in memory), both still under the locks of the delete, so that the
// member is as before it and the caller's undo finds the key where it was.
// An undo that then added the key again would count it twice. When the
// take-back cannot be written either, the count and the leaves may disagree
// from now on: 105.
std::int16_t take_back_removal(FileControlBlock* member, std::uint32_t leaf, std::uint16_t length,
                               bool headers_written, std::int16_t failure) {
  for (int i = 0; i < node_buffer_count; ++i) {
    if (node_pool[i].node_position == leaf && node_pool[i].file_number == member->file_number)
      node_forget(&node_pool[i]);
  }
  if (file_io(Transfer::write, host_block(member), leaf, leaf_before, length) != 0 ||
      (headers_written && file_write_header(member) != 0))
    return set_io_status(status::undo_failed);
  return set_io_status(failure);
}

std::uint32_t descend_for_delete(FileControlBlock* member, std::uint32_t position) {
  NodeWalk walk;
  while (position != 0) {
    if (node_walk_step(walk, member) != 0) return 0;
    descent_node = position;
    NodeBuffer* slot = node_get(position, member);
    if (slot == nullptr) return 0;
    if (slot->leaf_flag == 1) return position;
    const std::int16_t r = node_search(slot, engine_key, SearchMode::locate, member);
    if (r == search_move_right) position = slot->right_link;
    else if (r == search_not_here) fatal_error(fatal::delete_no_child);
    else position = node_entry_pointer(slot, r);
  }
  fatal_error(fatal::delete_no_leaf);
}

std::int16_t delete_key(FileControlBlock* member, const std::uint8_t* key, RecordOffset record) {
  if (member_geometry_status(member) != 0) return io_status;
  const FileHeader& header = member->header_image;
  for (int i = 0; i < header.key_length; ++i) engine_key[i] = key[i];
  if (header.duplicate_flag == 1) key_set_record_offset(engine_key, member, record);
  path_depth = 0;
  if (check_writable(member) != 0) return set_io_status(status::read_only_file);

  std::uint32_t position = index_root(member);
  if (position == 0) return io_status != 0 ? io_status : set_io_status(status::key_not_found);
  position = descend_for_delete(member, position);
  if (position == 0) return io_status;
  if (engine_lock(member, position) != 0) return io_status;
  NodeBuffer* slot = node_move_right(engine_key, member, node_get(position, member));
  if (slot == nullptr) return io_status;
  if (slot->leaf_flag != 1) return set_io_status(status::bad_node);
  const std::uint32_t leaf = slot->node_position;
  if (search_comparison != 0) {
    const std::int16_t result = engine_unlock(member, leaf);
    return result != 0 ? result : set_io_status(status::key_not_found);
  }
  if (node_entry_record(slot, search_entry) != record) {
    const std::int16_t result = engine_unlock(member, leaf);
    return result != 0 ? result : set_io_status(status::key_other_record);
  }
  // The header lock before the change: the leaf's write and the count's go
  // under one hold of it, so a lock time-out leaves both as they were.
  if (index_lock_header(member) != 0) return io_status;
  // The image is the file's node: read and proven, or written by us since.
  const std::uint16_t length = host_block(member)->header_image.node_length;
  if (length > max_node_length) return set_io_status(status::bad_geometry);
  for (int i = 0; i < length; ++i) leaf_before[i] = slot->node_image[i];
  node_remove_entry(slot);
  std::int16_t result = node_write(slot, slot->key_count);
  if (result != 0) return take_back_removal(member, leaf, length, false, result);
  result = index_count_keys(member, -1);
  if (result != 0) return take_back_removal(member, leaf, length, true, result);
  result = index_unlock_header(member);
  if (result != 0) return result;
  return engine_unlock(member, leaf);
}

}  // namespace

std::int16_t index_delete_key(FileNumber number, std::uint8_t* key, RecordOffset record) {
  set_io_status(0);
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) return io_status;
  const std::int16_t result = delete_key(member, key, record);
  if (result != 0 && result != status::key_not_found && result != status::key_other_record)
    return engine_release_locks(member, result);
  return result;
}
