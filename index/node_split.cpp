// Moving right under locks, and inserting into a node with splits that
// travel up the path of the descent.
#include <optional>

#include "file/file_table.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "file/types.h"
#include "index/bottom_up_build.h"
#include "index/engine_locks.h"
#include "index/engine_state.h"
#include "index/index_insert.h"
#include "index/node_cache.h"
#include "index/node_damage.h"
#include "index/node_format.h"
#include "index/node_search.h"

namespace {

std::int16_t split_point(std::int16_t count, std::int16_t split_mode) {
  if (split_mode == 0) return static_cast<std::int16_t>(count / 2);
  if (split_mode == 1) return static_cast<std::int16_t>(entries_kept_by_append_split(count));
  return static_cast<std::int16_t>(count / 7 + 1);
}

void copy_key(std::uint8_t* to, const std::uint8_t* from, int length) {
  for (int i = 0; i < length; ++i) to[i] = from[i];
}

// Tells the old right neighbour of a split leaf, locked already, that the new
// node now lies to its left, and releases it.
//
// By then the split is linked and counted, and the neighbour's image differs
// from the file's only in its left link: a write of it that failed, maybe
// after part of it reached the file (a short write, a drive lost in the
// middle), is made once more from the same image, so that no torn link is
// left; the failure is still reported. 105 when that write fails too.
std::uint8_t neighbour_after[max_node_length];

std::int16_t relink_neighbour(FileControlBlock* member, std::uint32_t neighbour, std::uint32_t new_node) {
  NodeBuffer* slot = node_get(neighbour, member);
  if (slot == nullptr) return io_status;
  slot->left_link = new_node;
  const std::uint16_t length = host_block(member)->header_image.node_length;
  if (length > max_node_length) return set_io_status(status::bad_geometry);
  node_encode_header(slot);
  for (int i = 0; i < length; ++i) neighbour_after[i] = slot->node_image[i];
  const std::int16_t result = node_write(slot, slot->key_count);
  if (result != 0) {
    if (file_io(Transfer::write, host_block(member), neighbour, neighbour_after, length) != 0)
      return set_io_status(status::undo_failed);
    return set_io_status(result);
  }
  return engine_unlock(member, neighbour);
}

// Once the new key is in its leaf and counted, the insertion has happened;
// what is left is passing splits up, and their locks are waited for through
// committed_lock_rounds rounds of retries. A lock that another register keeps
// even so ends the call as a success: the node split last is reached through
// its left neighbour's right link, so every search still finds every key, and
// the next split on that level or a rebuild enters it in its parent. Before
// the key is counted nothing has changed, and the failure stands.
constexpr int committed_lock_rounds = 40;

struct PatienceReset {
  ~PatienceReset() { engine_set_patience(1); }
};

std::int16_t after_failure(FileControlBlock* member, std::int16_t result, bool counted) {
  if (!counted || result != status::node_locked) return result;
  engine_release_locks(member, 0);
  return set_io_status(0);
}

// After another register grew the tree above the level of X (level 0 being
// the leaves), a descent from the current root by the separator gives the
// interior nodes down to the level above X: they replace our stale path.
// 0 with path_stack filled; 1 when the level above X is not there yet (its
// root is still being made); or a status.
std::int16_t find_path_above(FileControlBlock* member, const std::uint8_t* key, int level) {
  std::uint32_t path[path_stack_size];
  int depth = 0;
  std::uint32_t position = index_root(member);
  if (position == 0) return io_status != 0 ? io_status : set_io_status(status::bad_node_link);
  NodeWalk walk;
  for (;;) {
    if (node_walk_step(walk, member) != 0) return io_status;
    NodeBuffer* slot = node_get(position, member);
    if (slot == nullptr) return io_status;
    if (slot->leaf_flag == 1) break;
    const std::int16_t r = node_search(slot, key, SearchMode::locate, member);
    if (r == search_move_right) {
      position = slot->right_link;
    } else if (r == search_not_here) {
      return set_io_status(status::bad_node);
    } else {
      if (depth == path_stack_size - 1) fatal_error(fatal::path_too_deep);
      path[depth++] = position;
      position = node_entry_pointer(slot, r);
    }
    if (position == 0) return set_io_status(status::bad_node_link);
  }
  // path[0] is the root, path[depth - 1] the leaves' parent (level 1).
  const int above = depth - level;  // interior nodes from the root down to level + 1
  if (above <= 0) return 1;
  for (int i = 0; i < above; ++i) path_stack[i + 1] = path[i];
  path_depth = static_cast<std::int16_t>(above);
  return 0;
}

// A root being made by another register is waited for as long as a busy
// lock would be.
constexpr int root_wait_tries = 3000;

void pause_before_retry() {
  volatile int counted = 0;
  for (int count = 0; count <= 3000; ++count) counted = count;
  (void)counted;
}

// The result of the whole insertion when a step ends it; empty when the
// insertion goes on.
using Ending = std::optional<std::int16_t>;

// The insertion as it climbs from the leaf: the entry to place at this level
// (a leaf's key and record, above it the separator and the left node of the
// split below), and the parent's entry for the node split on the level below,
// to be turned to the new node once this level's locks are held (entry 0:
// none).
struct Climb {
  const std::uint8_t* key = nullptr;
  std::uint32_t pointer = 0;
  std::int16_t turn_entry = 0;
  std::uint32_t turn_to = 0;
  bool counted = false;  // the new key is in its leaf and in the member's count
  int level = 0;         // of the node being inserted into; the leaves are level 0
};

// A write of the add that failed may have reached the file in part (a short
// write, a drive lost in the middle), and the node pool may hold images the
// file never got. Until the new key is linked into the tree the add is taken
// back: the node written last is put back as it was in the file, and the
// headers with the space and the count they had, all under the locks of the
// add, so that the member is as before and the caller's undo finds no key to
// take out (which would count one key less than the leaves hold). When the
// take-back cannot be written either, the tree or its count may be wrong from
// now on: 105.
//
// X as it was in the file before this level's change (read and proven, or
// written by us since), and the space the headers gave out before this
// level's new node.
std::uint8_t node_before[max_node_length];
struct SpaceBefore {
  std::int32_t last_used_byte = 0;
  std::uint32_t physical_end = 0;
};
SpaceBefore space_before;

bool keep_node(FileControlBlock* member, const NodeBuffer* x) {
  const std::uint16_t length = host_block(member)->header_image.node_length;
  if (length > max_node_length) return false;
  for (int i = 0; i < length; ++i) node_before[i] = x->node_image[i];
  return true;
}

void keep_space(FileControlBlock* member) {
  const FileHeader& header = host_block(member)->header_image;
  space_before.last_used_byte = header.last_used_byte;
  space_before.physical_end = header.physical_end;
}

void forget_node(FileControlBlock* member, std::uint32_t position) {
  for (int i = 0; i < node_buffer_count; ++i) {
    if (node_pool[i].node_position == position && node_pool[i].file_number == member->file_number)
      node_forget(&node_pool[i]);
  }
}

// Only with the header lock held since keep_space: no other register can
// have been given space after ours.
bool give_space_back(FileControlBlock* member) {
  FileHeader& header = host_block(member)->header_image;
  header.last_used_byte = space_before.last_used_byte;
  header.physical_end = space_before.physical_end;
  return file_write_header(member) == 0;
}

bool put_node_back(FileControlBlock* member, std::uint32_t position) {
  forget_node(member, position);
  const std::uint16_t length = host_block(member)->header_image.node_length;
  return file_io(Transfer::write, host_block(member), position, node_before, length) == 0;
}

// The take-back after a failed write; which parts it writes back. The
// failure's own status, or 105.
struct TakeBack {
  std::uint32_t node = 0;      // X, to be put back (0: none)
  std::uint32_t new_node = 0;  // N, whose space goes back with the headers' (0: none)
  bool count = false;          // the headers, with the count before the key
};

std::int16_t take_back(FileControlBlock* member, const TakeBack& back, std::int16_t failure) {
  bool sound = back.node == 0 || put_node_back(member, back.node);
  if (sound && back.new_node != 0) {
    // The space is handed out again: no slot may keep N's image for it.
    forget_node(member, back.new_node);
    sound = give_space_back(member);
  } else if (sound && back.count) {
    sound = file_write_header(member) == 0;  // index_count_keys left the old count in memory
  }
  return set_io_status(sound ? failure : status::undo_failed);
}

// What one level holds besides its node X.
struct LevelLocks {
  std::uint32_t neighbour = 0;  // the old right neighbour of a leaf that splits, locked
  NodeBuffer* n = nullptr;      // the new node of a split
  std::uint32_t n_position = 0;
};

// Every lock this level needs comes before any change: leaf, its right
// neighbour, header last. A leaf's change and its count are made under one
// hold of the header lock, so a lock time-out leaves both as they were. A
// split's new node is taken under the header lock too. false on failure
// (io_status).
bool lock_level(FileControlBlock* member, const NodeBuffer* x, bool leaf, bool fits, LevelLocks& locks) {
  locks.neighbour = leaf && !fits ? x->right_link : 0;
  if (locks.neighbour != 0 && engine_lock(member, locks.neighbour) != 0) return false;
  if ((leaf || !fits) && index_lock_header(member) != 0) return false;
  if (!fits) {
    keep_space(member);
    locks.n = node_allocate_locked(member, &locks.n_position);
    if (locks.n == nullptr) {
      // The headers that record the new space may have reached the file in
      // part: they go back as they were, under the same header lock.
      if (space_before.last_used_byte != host_block(member)->header_image.last_used_byte &&
          !give_space_back(member))
        set_io_status(status::undo_failed);
      return false;
    }
    new_node_position = locks.n_position;
    if (!leaf && index_unlock_header(member) != 0) return false;
  }
  return true;
}

// Turns the parent's entry for the node split below to the new node, then
// places the climb's entry in X where the last search found its place. A
// leaf's high key is saved first, for a split. The count of entries X holds
// now.
std::int16_t place_entry(NodeBuffer* x, const Climb& climb, bool leaf, int key_length) {
  if (climb.turn_entry != 0) put_u32(node_entry_key(x, climb.turn_entry) - 4, climb.turn_to);
  const std::int16_t count = static_cast<std::int16_t>(x->key_count + 1);
  if (leaf) copy_key(saved_high_key, node_high_key(x), key_length);
  if (search_entry == 0 || search_entry > x->key_count) search_comparison = 0;
  node_insert_entry(x, climb.key, climb.pointer);
  return count;
}

// A node that holds its new entry without a split: written, a leaf's key
// counted and the header released, the node released. The insertion ends.
//
// Above the leaves the key is in and counted already: a parent that could not
// be written goes back as it was, and the split below stays as a leaf level
// whose new node the parent does not name yet, a state that searches handle
// and the next split there or a rebuild completes.
std::int16_t write_fitting_node(FileControlBlock* member, NodeBuffer* x, std::int16_t count, bool leaf) {
  const std::uint32_t position = x->node_position;
  std::int16_t result = node_write(x, count);
  if (result != 0) return take_back(member, {position, 0, false}, result);
  if (leaf) {
    result = index_count_keys(member, +1);
    if (result != 0) return take_back(member, {position, 0, true}, result);
    result = index_unlock_header(member);
    if (result != 0) return result;
  }
  return engine_unlock(member, position);
}

// Split: entries 1..kept stay in X, kept+1..count move to the new node N,
// which goes to the right of X; the separator (X's last key) is kept in
// separator_key, and a leaf's high keys become the separator (X) and X's old
// high key (N). Only the images change. The number of entries kept in X.
std::int16_t split_entries(FileControlBlock* member, NodeBuffer* x, const LevelLocks& locks, std::int16_t count,
                           std::int16_t split_mode, bool leaf) {
  const int key_length = member->header_image.key_length;
  NodeBuffer* n = locks.n;
  n->leaf_flag = x->leaf_flag;
  node_set_kind(n, member->header_image, leaf);
  const std::int16_t f = split_point(count, split_mode);
  copy_key(separator_key, node_entry_key(x, f), key_length);

  const bool pointers = (x->entry_format & 1) != 0;
  const std::uint8_t* first_moved = node_entry_key(x, static_cast<std::int16_t>(f + 1));
  const std::uint32_t first_pointer = pointers ? get_u32(first_moved - 4) : 0;
  const int moved_start = static_cast<std::uint16_t>(x->current_offset);
  const int rest_start = moved_start + x->current_length;
  search_comparison = 0;
  node_insert_entry(n, first_moved, first_pointer);
  const int rest_length = x->bytes_used - rest_start;
  for (int i = 0; i < rest_length; ++i) n->key_area[n->bytes_used + i] = x->key_area[rest_start + i];
  n->bytes_used = static_cast<std::uint16_t>(n->bytes_used + rest_length);
  x->bytes_used = static_cast<std::uint16_t>(moved_start);
  x->current_entry = 0;
  x->current_offset = 0;
  x->current_length = 0;

  if (leaf) {
    copy_key(node_high_key(n), saved_high_key, key_length);
    copy_key(node_high_key(x), separator_key, key_length);
  }
  n->right_link = x->right_link;
  if (leaf) n->left_link = x->node_position;
  x->right_link = locks.n_position;
  return f;
}

// Writes a split: the new node first, for until X points to it nothing
// reaches it, then X. A split leaf's key is counted then, from which point
// the insertion has happened (counted), and its old right neighbour learns
// its new left.
//
// A failed write of N or X is taken back: X as it was, and at the leaves,
// where the header lock is held from the allocation on, the space given to N
// as well (N's bytes, if any reached the file, lie past the used area then,
// where the next node or slot given out overwrites them). Above the leaves
// other registers may have been given space after N, which then stays given
// out, reached by no link. Once X is written, though, N is linked: searches
// without locks may be on their way to it, and a later add may go into it,
// so a count that then fails is not taken back with the split. It is put
// right instead: written once more, with the new key, which leaves a split
// like one interrupted before its parent heard of it (searches handle that,
// the next split there or a rebuild completes it); the failure still ends
// the add, and the caller's undo takes the key out again as it would any
// counted key. 105 when the count cannot be written.
Ending write_split(FileControlBlock* member, NodeBuffer* x, const LevelLocks& locks, std::int16_t count,
                   std::int16_t kept, bool leaf, bool& counted) {
  const std::uint32_t x_position = x->node_position;
  std::int16_t result = node_write(locks.n, static_cast<std::int16_t>(count - kept));
  const std::uint32_t given_back = leaf ? locks.n_position : 0;
  if (result != 0) {
    forget_node(member, x_position);  // its image in the pool is split already
    return take_back(member, {0, given_back, false}, result);
  }
  result = node_write(x, kept);
  if (result != 0) return take_back(member, {x_position, given_back, false}, result);
  if (leaf) {
    result = index_count_keys(member, +1);
    if (result != 0) {
      if (index_count_keys(member, +1) != 0) return set_io_status(status::undo_failed);
      counted = true;
      if (locks.neighbour != 0) {
        const std::int16_t relinked = relink_neighbour(member, locks.neighbour, locks.n_position);
        if (relinked == status::undo_failed) return relinked;
      }
      return set_io_status(result);
    }
    counted = true;
    engine_set_patience(committed_lock_rounds);
    result = index_unlock_header(member);
    if (result != 0) return result;
    if (locks.neighbour != 0) {
      result = relink_neighbour(member, locks.neighbour, locks.n_position);
      if (result != 0) return after_failure(member, result, counted);
    }
  }
  return std::nullopt;
}

// X was the root when we came down, and is released. Makes a new root above
// it, unless another register has grown the tree meanwhile: then path_stack
// gets the path down to the level above X, and the split goes there like
// any other (empty).
Ending grow_the_root(FileControlBlock* member, std::uint32_t x_position, std::uint32_t n_position, int level,
                     bool counted) {
  std::int16_t result = engine_unlock(member, x_position);
  if (result != 0) return result;
  for (int tries = 0;; ++tries) {
    result = index_new_root(member, x_position, n_position, separator_key);
    if (result != root_moved) return after_failure(member, result, counted);
    result = find_path_above(member, separator_key, level);
    if (result == 0) return std::nullopt;
    if (result != 1) return result;
    if (tries == root_wait_tries) return after_failure(member, set_io_status(status::node_locked), counted);
    pause_before_retry();
  }
}

// Passes the separator up: (X, separator) goes in front of the parent's
// entry for X, which is turned to point to N. Locks the parent that bounds
// the separator now (moving right from the one of our descent), releases X,
// and sets the climb and slot for that level (empty).
Ending climb_to_parent(FileControlBlock* member, std::uint32_t x_position, std::uint32_t n_position, Climb& climb,
                       NodeBuffer*& slot) {
  climb.key = separator_key;
  climb.pointer = x_position;
  std::uint32_t parent = path_depth > 0 ? path_stack[path_depth] : 0;
  --path_depth;
  bool x_locked = true;
  if (parent == 0) {
    if (Ending end = grow_the_root(member, x_position, n_position, climb.level, climb.counted)) return end;
    x_locked = false;
    parent = path_stack[path_depth];
    --path_depth;
  }
  if (engine_lock(member, parent) != 0) return after_failure(member, io_status, climb.counted);
  NodeBuffer* d = node_get(parent, member);
  if (d == nullptr) return io_status;
  d = node_move_right(separator_key, member, d);
  if (d == nullptr) return after_failure(member, io_status, climb.counted);
  const std::int16_t k = search_entry;
  if (d->leaf_flag == 1 || k < 1 || k > d->key_count) return set_io_status(status::bad_node);
  const std::uint32_t old_child = node_entry_pointer(d, k);
  if (old_child != x_position) climb.pointer = old_child;
  if (x_locked) {
    const std::int16_t result = engine_unlock(member, x_position);
    if (result != 0) return result;
  }
  climb.turn_entry = k;
  climb.turn_to = n_position;
  slot = d;
  return std::nullopt;
}

}  // namespace

NodeBuffer* node_move_right(const std::uint8_t* target, FileControlBlock* member, NodeBuffer* slot) {
  NodeWalk walk;
  while (slot != nullptr &&
         node_search(slot, target, SearchMode::locate, member) == search_move_right) {
    const std::uint32_t next = slot->right_link;
    const std::uint32_t here = slot->node_position;
    if (next == 0) fatal_error(fatal::node_position_zero);
    if (node_walk_step(walk, member) != 0) return nullptr;
    if (engine_lock(member, next) != 0) return nullptr;
    if (engine_unlock(member, here) != 0) return nullptr;
    slot = node_get(next, member);
  }
  return slot;
}

std::int16_t node_insert_at(NodeBuffer* slot, FileControlBlock* member, const std::uint8_t* key,
                            std::uint32_t pointer, std::int16_t split_mode) {
  const int key_length = member->header_image.key_length;
  const PatienceReset patience_reset;
  Climb climb;
  climb.key = key;
  climb.pointer = pointer;
  for (;; ++climb.level) {
    NodeBuffer* const x = slot;
    const bool leaf = x->leaf_flag == 1;
    const bool fits = x->bytes_used + node_entry_size(x) <= x->byte_limit;
    LevelLocks locks;
    if (!lock_level(member, x, leaf, fits, locks)) return after_failure(member, io_status, climb.counted);
    if (!keep_node(member, x)) return after_failure(member, set_io_status(status::bad_geometry), climb.counted);
    const std::int16_t count = place_entry(x, climb, leaf, key_length);
    if (fits) return write_fitting_node(member, x, count, leaf);
    const std::int16_t kept = split_entries(member, x, locks, count, split_mode, leaf);
    const std::uint32_t x_position = x->node_position;
    if (Ending end = write_split(member, x, locks, count, kept, leaf, climb.counted)) return *end;
    if (Ending end = climb_to_parent(member, x_position, locks.n_position, climb, slot)) return *end;
  }
}
