// Walking a member's keys in order: the first and the last key, and the keys
// after and before the member's current position.
#include "file/compare_keys.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/index_engine.h"
#include "index/node_cache.h"
#include "index/node_damage.h"

namespace {

constexpr int previous_key_tries = 10;

// A leaf's high key, kept while the walk moves on to a neighbour.
struct Bound {
  std::uint8_t key[64];
};

void keep_high_key(Bound& bound, NodeBuffer* slot, const FileControlBlock* member) {
  const std::uint8_t* high = node_high_key(slot);
  for (int i = 0; i < member->header_image.key_length; ++i) bound.key[i] = high[i];
}

// The leaf links of a sound file lead to leaves whose high keys ascend to the
// right. A link that leads elsewhere would let a walk, which the callers
// repeat one key at a time, go round for ever.
bool neighbour_in_order(NodeBuffer* neighbour, const Bound& from, bool rightwards,
                        const FileControlBlock* member) {
  if (neighbour->leaf_flag != 1) {
    set_io_status(status::bad_node);
    return false;
  }
  const std::int16_t c = compare_keys(node_high_key(neighbour), from.key, member);
  if (rightwards ? c > 0 : c < 0) return true;
  set_io_status(status::endless_chain);
  return false;
}

void copy_key(std::uint8_t* out, const std::uint8_t* key, const FileControlBlock* member) {
  for (int i = 0; i < member->header_image.key_length; ++i) out[i] = key[i];
}

RecordOffset report_empty(FileControlBlock* member, std::uint8_t* out) {
  out[0] = 0;
  member->current_node = 0;
  member->current_index_entry = 0;
  return 0;
}

// Copies entry `entry` into out, makes it the current position and returns
// its record offset.
RecordOffset take_entry(FileControlBlock* member, NodeBuffer* slot, std::uint32_t position,
                        std::int16_t entry, std::uint8_t* out) {
  member->current_node = position;
  member->current_index_entry = entry;
  copy_key(out, node_entry_key(slot, entry), member);
  return node_entry_record(slot, entry);
}

}  // namespace

RecordOffset index_first_key(FileNumber number, std::uint8_t* out) {
  set_io_status(0);
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) return 0;
  std::uint32_t position = index_root(member);
  // No root, whether the member is empty or its header could not be read:
  // no key and no position (io_status tells which).
  if (position == 0) return report_empty(member, out);
  NodeWalk walk;
  NodeBuffer* slot = nullptr;
  for (;;) {
    if (node_walk_step(walk, member) != 0) return 0;
    slot = node_get(position, member);
    if (slot == nullptr) return 0;
    if (slot->leaf_flag == 1) break;
    if (slot->key_count == 0) {
      set_io_status(status::bad_node);
      return 0;
    }
    position = node_entry_pointer(slot, 1);
    if (position == 0) fatal_error(fatal::first_key_no_leaf);
  }
  while (slot->key_count == 0) {
    position = slot->right_link;
    if (position == 0) return report_empty(member, out);
    if (node_walk_step(walk, member) != 0) return 0;
    slot = node_get(position, member);
    if (slot == nullptr) return 0;
  }
  return take_entry(member, slot, position, 1, out);
}

RecordOffset index_last_key(FileNumber number, std::uint8_t* out) {
  set_io_status(0);
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) return 0;
  std::uint32_t position = index_root(member);
  // No root, whether the member is empty or its header could not be read:
  // no key and no position (io_status tells which).
  if (position == 0) return report_empty(member, out);
  NodeWalk walk;
  NodeBuffer* slot = nullptr;
  for (;;) {
    if (node_walk_step(walk, member) != 0) return 0;
    slot = node_get(position, member);
    if (slot == nullptr) return 0;
    if (slot->leaf_flag == 1) break;
    if (slot->right_link != 0) {
      position = slot->right_link;
      continue;
    }
    if (slot->key_count == 0) {
      set_io_status(status::bad_node);
      return 0;
    }
    position = node_entry_pointer(slot, slot->key_count);
    if (position == 0) fatal_error(fatal::last_key_no_leaf);
  }
  while (slot->key_count == 0) {
    position = slot->left_link;
    if (position == 0) return report_empty(member, out);
    if (node_walk_step(walk, member) != 0) return 0;
    slot = node_get(position, member);
    if (slot == nullptr) return 0;
  }
  return take_entry(member, slot, position, slot->key_count, out);
}

RecordOffset index_next_key(FileNumber number, std::uint8_t* out) {
  set_io_status(0);
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) return 0;
  NodeWalk walk;
  Bound left;
  bool moved = false;
  while (member->current_node != 0) {
    NodeBuffer* slot = node_get(member->current_node, member);
    if (slot == nullptr) return 0;
    if (moved ? !neighbour_in_order(slot, left, true, member) : slot->leaf_flag != 1) {
      if (!moved) set_io_status(status::bad_node);
      return 0;
    }
    if (member->current_index_entry < 0) member->current_index_entry = 0;
    if (member->current_index_entry < slot->key_count)
      return take_entry(member, slot, member->current_node,
                        static_cast<std::int16_t>(member->current_index_entry + 1), out);
    keep_high_key(left, slot, member);
    moved = true;
    member->current_node = slot->right_link;
    member->current_index_entry = 0;
    if (member->current_node != 0 && node_walk_step(walk, member) != 0) return 0;
  }
  out[0] = 0;
  return 0;
}

RecordOffset index_previous_key(FileNumber number, std::uint8_t* out) {
  set_io_status(0);
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) return 0;
  if (member->current_node == 0) {
    out[0] = 0;
    return 0;
  }
  int tries = previous_key_tries;
  for (;;) {
    NodeWalk walk;  // each try walks left afresh
    // Step 3: the node of the current position.
    std::uint32_t came_from = member->current_node;
    NodeBuffer* slot = node_get(came_from, member);
    if (slot == nullptr) return 0;
    if (slot->leaf_flag != 1) {
      set_io_status(status::bad_node);
      return 0;
    }
    Bound right;
    // A position past the leaf's end (the leaf lost keys since) counts from
    // just behind its last entry.
    if (member->current_index_entry > slot->key_count + 1)
      member->current_index_entry = static_cast<std::int16_t>(slot->key_count + 1);
    for (;;) {
      // Step 4: an entry before the current one in this leaf.
      if (member->current_index_entry > 1) {
        --member->current_index_entry;
        return take_entry(member, slot, member->current_node, member->current_index_entry, out);
      }
      // Steps 5 and 6: the left neighbour.
      keep_high_key(right, slot, member);
      member->current_node = slot->left_link;
      if (member->current_node == 0) return report_empty(member, out);
      if (node_walk_step(walk, member) != 0) return 0;
      slot = node_get(member->current_node, member, NegativeCount::fatal_211);
      if (slot == nullptr) return 0;
      // Step 7: it must still point back to where we came from.
      if (slot->right_link != came_from) break;
      if (!neighbour_in_order(slot, right, false, member)) return 0;
      // Step 8: its last key, or further left past an empty leaf.
      member->current_index_entry = slot->key_count;
      if (slot->key_count != 0)
        return take_entry(member, slot, member->current_node, slot->key_count, out);
      came_from = member->current_node;
    }
    if (tries == 0) {
      set_io_status(status::leaf_links_broken);
      return 0;
    }
    --tries;
    member->current_node = came_from;
  }
}
