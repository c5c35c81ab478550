#include "index/node_search.h"

#include "file/compare_keys.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/descent_in_place.h"
#include "index/engine_state.h"
#include "index/node_cache.h"
#include "index/node_damage.h"
#include "index/node_in_place.h"
#include "index/upper_images.h"

namespace {

std::int16_t move_right() {
  search_comparison = 1;
  search_entry = 0;
  return search_move_right;
}

// compare_keys for the keys of one member, with its key type and length
// looked up once per node search instead of once per comparison: the same
// results, and compare_keys itself for a key type it refuses.
struct KeyOrder {
  const FileControlBlock* member;
  int length;
  int type;
};

inline KeyOrder key_order(const FileControlBlock* member) {
  return {member, member->header_image.key_length, member->header_image.key_type & ~0x10};
}

inline std::int16_t compare_in_order(const KeyOrder& order, const std::uint8_t* a, const std::uint8_t* b) {
  if (order.type == 0) {
    for (int i = 0; i < order.length; ++i)
      if (a[i] != b[i]) return static_cast<std::int16_t>(a[i] > b[i] ? i + 1 : -(i + 1));
    return 0;
  }
  if (order.type == 1) {
    for (int i = order.length - 1; i >= 0; --i)
      if (a[i] != b[i]) return static_cast<std::int16_t>(a[i] - b[i]);
    return 0;
  }
  return compare_keys(a, b, order.member);
}

}  // namespace

std::int16_t node_search(NodeBuffer* slot, const std::uint8_t* target, SearchMode mode,
                         const FileControlBlock* member) {
  const KeyOrder order = key_order(member);
  // Entry addresses as node_entry_key gives them, without its call for each
  // entry looked at; the slot's current entry is set once on the way out, to
  // the last entry looked at, as those calls would have left it.
  const bool pointers = (slot->entry_format & 1) != 0;
  const int entry_size = slot->key_length + (pointers ? 4 : 0);
  const std::uint8_t* first_key = slot->key_area + (pointers ? 4 : 0);
  const bool compressed = slot->compression_flags != 0;
  std::int16_t looked_at = 0;
  auto key_at = [&](std::int16_t entry) {
    if (compressed) fatal_error(fatal::compressed_keys);
    looked_at = entry;
    return first_key + (entry - 1) * entry_size;
  };
  auto leave = [&](std::int16_t answer) {
    if (looked_at != 0) node_entry_key(slot, looked_at);
    return answer;
  };

  std::int16_t last_positive = 0;
  std::int16_t lo = 1;
  std::int16_t hi = slot->key_count;

  // Bound test: a key above the node's bound has moved right with a split.
  if (slot->leaf_flag == 1) {
    if (compare_in_order(order, target, node_high_key(slot)) > 0) return move_right();
    if (mode == SearchMode::at_least && slot->key_count == 0 && slot->right_link != 0)
      return move_right();
  } else if (slot->key_count > 0) {
    // An empty interior node has no bound to compare with; it falls through
    // to "not in this node", which the descents treat as fatal.
    if (compare_in_order(order, target, key_at(slot->key_count)) > 0) return leave(move_right());
  }
  if (slot->key_count == 0) {
    search_entry = 0;
    search_comparison = -1;
    return search_not_here;
  }

  // Halving while more than three candidates remain; a greater key stays in range.
  for (int n = hi - lo + 1; n > 3; n = hi - lo + 1) {
    const std::int16_t mid = static_cast<std::int16_t>(lo + n / 2);
    search_entry = mid;
    const std::int16_t c = compare_in_order(order, target, key_at(mid));
    search_comparison = c;
    if (c > 0) lo = static_cast<std::int16_t>(mid + 1);
    else if (c == 0) return leave(mid);
    else hi = mid;
  }
  if (lo > hi) fatal_error(fatal::node_search_lost);

  for (search_entry = lo; search_entry <= hi; ++search_entry) {
    const std::int16_t c = compare_in_order(order, target, key_at(search_entry));
    search_comparison = c;
    if (c == 0) return leave(search_entry);
    if (c < 0) return leave(mode == SearchMode::exact ? search_not_here : search_entry);
    last_positive = c;
  }
  if (mode == SearchMode::at_least && slot->right_link != 0) return leave(move_right());
  search_comparison = last_positive;
  search_entry = static_cast<std::int16_t>(slot->key_count + 1);
  return leave(search_not_here);
}

namespace {

// Searches the node at position as key_search does on its way: in an index
// file nobody else may write, where the file's mapping holds it; else in the
// pool, or in a shared file above the leaves in the copy a find proved (see
// upper_images.h), keeping a copy of an upper node just read. False when the
// node could not be read or is damaged (io_status says which).
bool search_one_node(FileControlBlock* member, std::uint32_t position, const std::uint8_t* target,
                     SearchMode leaf_mode, bool at_leaves, std::int64_t used_area, NodeAnswer& answer) {
  if (position == 0) fatal_error(fatal::node_position_zero);
  const bool shared = index_is_shared(member);
  if (!shared) {
    const InPlaceRead read = node_search_in_place(member, position, target, leaf_mode, at_leaves, answer);
    if (read != InPlaceRead::not_held) return read == InPlaceRead::examined;
  }
  NodeBuffer* slot = shared && !at_leaves ? upper_image_find(member, position, used_area) : nullptr;
  if (slot == nullptr) {
    slot = node_get(position, member);
    if (slot == nullptr) return false;
    if (shared && !at_leaves && slot->leaf_flag != 1) upper_image_keep(member, slot, used_area);
  }
  node_answer(slot, target, node_search_mode(slot->leaf_flag == 1, at_leaves, leaf_mode), member, answer);
  return true;
}

}  // namespace

RecordOffset key_search(FileControlBlock* member, const std::uint8_t* target, SearchMode mode) {
  descent_node = 0;
  search_leaf = 0;
  found_key[0] = 0;
  std::uint32_t position = index_root(member);
  if (position == 0) {
    search_entry = 0;
    return 0;
  }
  const bool shared = index_is_shared(member);
  const std::int64_t used_area = shared ? host_block(member)->header_image.last_used_byte : 0;
  const SearchMode leaf_mode = mode == SearchMode::exact ? SearchMode::exact : SearchMode::at_least;
  NodeWalk walk;
  NodeAnswer answer;
  // Set once the descent has reached a leaf: from then on every node is
  // searched as a leaf, and only moves right remain.
  bool at_leaves = false;
  // The node that sent the search to this level. A move right past a bound
  // below it says its image may be older than the split that made the move:
  // its copy is dropped, so the next find reads it again.
  std::uint32_t above = 0;
  // Whether position's walk step is taken already.
  bool stepped = false;
  auto found = [&]() -> RecordOffset {
    search_leaf = descent_node;
    if (answer.found == search_not_here) return 0;
    for (int i = 0; i < member->header_image.key_length; ++i) found_key[i] = answer.key[i];
    return answer.record;
  };
  if (!shared) {
    // A file nobody else writes: as much of the descent as its mapping
    // holds, under one guard; the loop below takes over where it stops.
    if (node_walk_step(walk, member) != 0) return 0;
    DescentPlace place;
    place.position = position;
    place.walk = walk;
    place.stepped = true;
    const DescentEnd end = descend_in_place(member, target, leaf_mode, place, answer);
    if (end != DescentEnd::not_held) {
      position = place.position;
      at_leaves = place.at_leaves;
      above = place.above;
      walk = place.walk;
    }
    stepped = end == DescentEnd::not_held || place.stepped;
    if (end == DescentEnd::answered) {
      descent_node = position;
      return found();
    }
  }
  for (;;) {
    if (!stepped && node_walk_step(walk, member) != 0) return 0;
    stepped = false;
    descent_node = position;
    if (!search_one_node(member, position, target, leaf_mode, at_leaves, used_area, answer)) return 0;
    if (answer.leaf || at_leaves) {
      at_leaves = true;
      if (answer.found == search_move_right) {
        // (An at-least search also moves on from the end of a leaf it was
        // rightly sent to; only a key beyond the leaf's bound tells of a split.)
        if (above != 0 && answer.beyond_bound) upper_image_forget(member, above);
        position = answer.right_link;
        continue;
      }
      return found();
    }
    if (answer.found == search_move_right) {
      if (above != 0) upper_image_forget(member, above);
      position = answer.right_link;
    } else {
      if (answer.found == search_not_here) fatal_error(fatal::search_no_child);
      above = position;
      position = answer.child;
    }
    if (position == 0) fatal_error(fatal::search_no_leaf);
  }
}
