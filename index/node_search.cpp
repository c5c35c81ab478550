#include "index/node_search.h"

#include "file/compare_keys.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/engine_state.h"
#include "index/node_cache.h"
#include "index/node_damage.h"
#include "index/upper_images.h"

namespace {

std::int16_t move_right() {
  search_comparison = 1;
  search_entry = 0;
  return search_move_right;
}

}  // namespace

std::int16_t node_search(NodeBuffer* slot, const std::uint8_t* target, SearchMode mode,
                         const FileControlBlock* member) {
  std::int16_t last_positive = 0;
  std::int16_t lo = 1;
  std::int16_t hi = slot->key_count;

  // Bound test: a key above the node's bound has moved right with a split.
  if (slot->leaf_flag == 1) {
    if (compare_keys(target, node_high_key(slot), member) > 0) return move_right();
    if (mode == SearchMode::at_least && slot->key_count == 0 && slot->right_link != 0)
      return move_right();
  } else if (slot->key_count > 0) {
    // An empty interior node has no bound to compare with; it falls through
    // to "not in this node", which the descents treat as fatal.
    if (compare_keys(target, node_entry_key(slot, slot->key_count), member) > 0)
      return move_right();
  }
  if (slot->key_count == 0) {
    search_entry = 0;
    search_comparison = -1;
    return search_not_here;
  }

  // Halve while more than three candidates remain; a greater key stays in range.
  for (int n = hi - lo + 1; n > 3; n = hi - lo + 1) {
    const std::int16_t mid = static_cast<std::int16_t>(lo + n / 2);
    search_entry = mid;
    const std::int16_t c = compare_keys(target, node_entry_key(slot, mid), member);
    search_comparison = c;
    if (c > 0) lo = static_cast<std::int16_t>(mid + 1);
    else if (c == 0) return mid;
    else hi = mid;
  }
  if (lo > hi) fatal_error(fatal::node_search_lost);

  for (search_entry = lo; search_entry <= hi; ++search_entry) {
    const std::int16_t c = compare_keys(target, node_entry_key(slot, search_entry), member);
    search_comparison = c;
    if (c == 0) return search_entry;
    if (c < 0) return mode == SearchMode::exact ? search_not_here : search_entry;
    last_positive = c;
  }
  if (mode == SearchMode::at_least && slot->right_link != 0) return move_right();
  search_comparison = last_positive;
  search_entry = static_cast<std::int16_t>(slot->key_count + 1);
  return search_not_here;
}

RecordOffset key_search(FileControlBlock* member, const std::uint8_t* target, SearchMode mode) {
  descent_node = 0;
  search_leaf = 0;
  found_key[0] = 0;
  std::uint32_t position = index_root(member);
  if (position == 0) {
    search_entry = 0;
    return 0;
  }
  // In a shared file the levels above the leaves come from the copies a find
  // proved while the used area was what the headers just read say (see
  // upper_images.h); leaves are always read.
  const bool shared = index_is_shared(member);
  const std::int64_t used_area = shared ? host_block(member)->header_image.last_used_byte : 0;
  NodeWalk walk;
  NodeBuffer* slot = nullptr;
  // The node that sent the search to this level. A move right past a bound
  // below it says its image may be older than the split that made the move:
  // its copy is dropped, so the next find reads it again.
  std::uint32_t above = 0;
  for (;;) {
    if (node_walk_step(walk, member) != 0) return 0;
    descent_node = position;
    slot = shared ? upper_image_find(member, position, used_area) : nullptr;
    if (slot == nullptr) {
      slot = node_get(position, member);
      if (slot == nullptr) return 0;
      if (slot->leaf_flag == 1) break;
      if (shared) upper_image_keep(member, slot, used_area);
    }
    const std::int16_t r = node_search(slot, target, SearchMode::locate, member);
    if (r == search_move_right) {
      if (above != 0) upper_image_forget(member, above);
      position = slot->right_link;
    } else {
      if (r == search_not_here) fatal_error(fatal::search_no_child);
      above = position;
      position = node_entry_pointer(slot, r);
    }
    if (position == 0) fatal_error(fatal::search_no_leaf);
  }
  const SearchMode leaf_mode = mode == SearchMode::exact ? SearchMode::exact : SearchMode::at_least;
  for (;;) {
    const std::int16_t r = node_search(slot, target, leaf_mode, member);
    if (r == search_move_right) {
      // (An at-least search also moves on from the end of a leaf it was
      // rightly sent to; only a key beyond the leaf's bound tells of a split.)
      if (above != 0 && compare_keys(target, node_high_key(slot), member) > 0)
        upper_image_forget(member, above);
      if (node_walk_step(walk, member) != 0) return 0;
      descent_node = slot->right_link;
      slot = node_get(descent_node, member);
      if (slot == nullptr) return 0;
      continue;
    }
    search_leaf = descent_node;
    if (r == search_not_here) return 0;
    const std::uint8_t* key = node_entry_key(slot, r);
    for (int i = 0; i < member->header_image.key_length; ++i) found_key[i] = key[i];
    return node_entry_record(slot, r);
  }
}
