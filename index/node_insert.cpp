// Placing entries in nodes, and new nodes, new roots and the key count.
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/record_space.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "file/types.h"
#include "index/engine_locks.h"
#include "index/engine_state.h"
#include "index/index_insert.h"
#include "index/node_cache.h"
#include "index/node_damage.h"
#include "index/node_format.h"

namespace {

constexpr std::uint32_t header_lock = 0;

}  // namespace

void node_insert_entry(NodeBuffer* slot, const std::uint8_t* key, std::uint32_t pointer) {
  if (search_comparison > 0) fatal_error(fatal::insert_state_unknown);
  const int size = node_entry_size(slot);
  const int used = slot->bytes_used;
  int at;
  if (search_comparison == 0) {
    at = static_cast<std::uint16_t>(slot->current_offset) + slot->current_length;
    // Only an append reaches here from a sound node; anything else would
    // overwrite the entries behind it, so they are moved like an insertion.
    if (at > used) at = used;
  } else {
    at = static_cast<std::uint16_t>(slot->current_offset);
    if (at > used) at = used;
    slot->current_entry = static_cast<std::int16_t>(slot->current_entry + 1);
    slot->current_offset = static_cast<std::int16_t>(slot->current_offset + size);
  }
  std::uint8_t* area = slot->key_area;
  for (int i = used - 1; i >= at; --i) area[i + size] = area[i];
  if ((slot->entry_format & 1) != 0) {
    put_u32(area + at, pointer);
    at += 4;
  }
  for (int i = 0; i < slot->key_length; ++i) area[at + i] = key[i];
  slot->bytes_used = static_cast<std::uint16_t>(used + size);
}

namespace {

// The header is locked and read: hand out node space at the end of the used
// area, record it in the header, and fill a slot for the new node. Leaves the
// header lock held, also on failure. Null on failure.
NodeBuffer* allocate_under_header_lock(FileControlBlock* member, std::uint32_t* position) {
  FileControlBlock* host = host_block(member);
  if (host->header_image.file_type == 2) fatal_error(fatal::node_in_data_file);
  if (member_geometry_status(member) != 0) return nullptr;
  // New space must not start inside the headers.
  const std::int64_t next = static_cast<std::int64_t>(host->header_image.last_used_byte) + 1;
  if (next < first_node_position(host)) {
    set_io_status(status::bad_geometry);
    return nullptr;
  }
  *position = file_allocate_space(host, host->header_image.node_length);
  if (*position == 0) return nullptr;
  const std::int16_t result = file_write_header(host);
  if (result != 0) {
    set_io_status(result);
    return nullptr;
  }
  NodeBuffer* slot = node_claim_buffer(nullptr);
  if (slot == nullptr) return nullptr;
  const FileHeader& header = member->header_image;
  slot->key_count = 0;
  slot->bytes_used = 0;
  slot->current_entry = 0;
  slot->current_offset = 0;
  slot->current_length = 0;
  slot->compression_flags = static_cast<std::int16_t>(header.key_type & 0x0C);
  slot->file_number = member->file_number;
  slot->key_length = header.key_length;
  slot->node_position = *position;
  slot->buffer_state = buffer_changed;
  slot->right_link = 0;
  slot->left_link = 0;
  slot->member_number = static_cast<std::int8_t>(header.member_number);
  return slot;
}

// A new root whose node or headers could not be written, maybe after part
// of them reached the file (a short write, a drive lost in the middle), is
// taken back while the header lock is still held: the headers go back with
// the root, the count and the space they had, so that the member is as
// before (a root node written in part lies past the used area then, reached
// by nothing). The failure's own status, or 105 when the headers cannot be
// written either.
struct RootBefore {
  std::uint32_t root_node = 0;
  std::uint32_t entry_count = 0;
  std::int32_t last_used_byte = 0;
  std::uint32_t physical_end = 0;
};

RootBefore keep_root(FileControlBlock* member) {
  const FileHeader& host = host_block(member)->header_image;
  return {member->header_image.root_node, member->header_image.entry_count, host.last_used_byte, host.physical_end};
}

std::int16_t give_root_back(FileControlBlock* member, const RootBefore& before, NodeBuffer* root,
                            std::int16_t failure) {
  // The space is handed out again: no slot may keep the root's image for it.
  if (root != nullptr && root->node_position == new_node_position && root->file_number == member->file_number)
    node_forget(root);
  FileHeader& host = host_block(member)->header_image;
  const bool changed = member->header_image.root_node != before.root_node ||
                       member->header_image.entry_count != before.entry_count ||
                       host.last_used_byte != before.last_used_byte || host.physical_end != before.physical_end;
  member->header_image.root_node = before.root_node;
  member->header_image.entry_count = before.entry_count;
  host.last_used_byte = before.last_used_byte;
  host.physical_end = before.physical_end;
  if (changed && file_write_header(member) != 0) return set_io_status(status::undo_failed);
  return set_io_status(failure);
}

}  // namespace

std::int16_t index_lock_header(FileControlBlock* member) {
  if (engine_lock(member, header_lock) != 0) return io_status;
  const std::int16_t result = file_read_header(host_block(member));
  if (result != 0) return set_io_status(result);
  return 0;
}

std::int16_t index_unlock_header(FileControlBlock* member) { return engine_unlock(member, header_lock); }

NodeBuffer* node_allocate_locked(FileControlBlock* member, std::uint32_t* position) {
  return allocate_under_header_lock(member, position);
}

std::int16_t index_new_root(FileControlBlock* member, std::uint32_t left, std::uint32_t right,
                            const std::uint8_t* key) {
  const bool first_root = right == 0;
  // The header lock is held from here to the new root_node, so that two
  // registers that both make the first root, or both split the top level,
  // cannot each install a root of their own: the second finds the root there
  // or moved, and inserts under it or passes its split up.
  if (index_lock_header(member) != 0) return io_status;
  if (first_root ? member->header_image.root_node != 0 : member->header_image.root_node != left) {
    const std::int16_t result = index_unlock_header(member);
    return result != 0 ? result : (first_root ? -1 : root_moved);
  }
  const RootBefore before = keep_root(member);
  NodeBuffer* root = allocate_under_header_lock(member, &new_node_position);
  if (root == nullptr) return give_root_back(member, before, nullptr, io_status);
  const FileHeader& header = member->header_image;
  root->leaf_flag = first_root ? 1 : 0;
  node_set_kind(root, header, first_root);
  search_comparison = 0;
  node_insert_entry(root, key, left);
  std::uint8_t* top = first_root ? node_high_key(root) : saved_high_key;
  for (int i = 0; i < header.key_length; ++i) top[i] = 0xFF;
  std::int16_t count = 1;
  if (!first_root) {
    node_entry_key(root, 1);
    node_insert_entry(root, saved_high_key, right);
    count = 2;
  }
  std::int16_t result = node_write(root, count);
  if (result != 0) return give_root_back(member, before, nullptr, result);  // the failed write freed its slot
  member->header_image.root_node = new_node_position;
  // The first root holds the first key: it is counted with the root's header write.
  if (first_root) ++member->header_image.entry_count;
  result = file_write_header(member);
  if (result != 0) return give_root_back(member, before, root, result);
  return index_unlock_header(member);
}

std::int16_t index_count_keys(FileControlBlock* member, std::int32_t delta) {
  member->header_image.entry_count =
      static_cast<std::uint32_t>(member->header_image.entry_count + static_cast<std::uint32_t>(delta));
  const std::int16_t result = file_write_header(member);
  if (result != 0) {
    member->header_image.entry_count =
        static_cast<std::uint32_t>(member->header_image.entry_count - static_cast<std::uint32_t>(delta));
    return set_io_status(result);
  }
  return 0;
}
