// Adding one key to a member: descend without locks, lock the leaf, move
// right past concurrent splits, insert, and count the key in the header under
// the same hold of the header lock as the leaf's write.
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/engine_locks.h"
#include "index/engine_state.h"
#include "index/index_engine.h"
#include "index/index_insert.h"
#include "index/node_cache.h"
#include "index/node_damage.h"
#include "index/node_search.h"

namespace {

// The leaf under which the engine key belongs, found without locks; the
// interior nodes passed on the way go to path_stack. 0 with io_status set
// on failure.
std::uint32_t descend_for_insert(FileControlBlock* member, std::uint32_t position) {
  NodeWalk walk;
  while (position != 0) {
    if (node_walk_step(walk, member) != 0) return 0;
    descent_node = position;
    NodeBuffer* slot = node_get(position, member);
    if (slot == nullptr) return 0;
    if (slot->leaf_flag == 1) return position;
    const std::int16_t r = node_search(slot, engine_key, SearchMode::locate, member);
    if (r == search_move_right) {
      position = slot->right_link;
    } else if (r == search_not_here) {
      fatal_error(fatal::insert_no_child);
    } else {
      ++path_depth;
      if (path_depth == path_stack_size) fatal_error(fatal::path_too_deep);
      path_stack[path_depth] = position;
      position = node_entry_pointer(slot, r);
    }
  }
  fatal_error(fatal::insert_no_leaf);
}

std::int16_t add_key(FileControlBlock* member, const std::uint8_t* key, RecordOffset record,
                     std::int16_t split_mode) {
  if (check_writable(member) != 0) return set_io_status(status::read_only_file);
  if (record == 0) return set_io_status(status::zero_record_offset);
  if (member_geometry_status(member) != 0) return io_status;
  const FileHeader& header = member->header_image;
  for (int i = 0; i < header.key_length; ++i) engine_key[i] = key[i];
  if (header.duplicate_flag == 1) key_set_record_offset(engine_key, member, record);

  path_depth = 0;
  path_stack[0] = 0;
  descent_node = 0;
  std::uint32_t position = index_root(member);
  if (position == 0) {
    if (io_status != 0) return io_status;
    const std::int16_t result = index_new_root(member, record, 0, engine_key);
    if (result == 0) return 0;
    if (result != -1) return result;
    // Another program made the first root meanwhile: insert under it.
    set_io_status(0);
    position = index_root(member);
    if (position == 0) return io_status != 0 ? io_status : set_io_status(status::bad_node_link);
  }

  position = descend_for_insert(member, position);
  if (position == 0) return io_status;
  if (engine_lock(member, position) != 0) return io_status;
  NodeBuffer* slot = node_get(position, member);
  slot = node_move_right(engine_key, member, slot);
  if (slot == nullptr) return io_status;
  if (slot->leaf_flag != 1) return set_io_status(status::bad_node);
  if (search_comparison == 0) {
    const std::int16_t result = engine_unlock(member, slot->node_position);
    if (result != 0) return result;
    return set_io_status(status::duplicate_key);
  }
  return node_insert_at(slot, member, engine_key, record, split_mode);
}

}  // namespace

std::int16_t index_add_key(FileNumber number, std::uint8_t* key, RecordOffset record,
                           std::int16_t split_mode) {
  set_io_status(0);
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) return io_status;
  const std::int16_t result = add_key(member, key, record, split_mode);
  if (result != 0 && result != status::duplicate_key) return engine_release_locks(member, result);
  return result;
}
