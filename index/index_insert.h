// Insertion internals: finding the locked leaf that bounds a key, placing an
// entry in a node, splitting nodes upwards, new nodes and new roots, and the
// member's key count.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// Follows right links, with lock coupling, while the node's bound is below
// the target. Returns the bounding node, still locked, with search_entry and
// search_comparison describing the target's place in it; null on failure.
NodeBuffer* node_move_right(const std::uint8_t* target, FileControlBlock* member, NodeBuffer* slot);

// Inserts (key, pointer) into the locked node at the place the last node
// search found, splits and passes separators up as needed, and releases the
// locks it took. 0 or a status. A failed write is taken back before the key
// is linked into the tree, and a split linked already is left complete
// enough, with the key counted; 105 when that cannot be written.
std::int16_t node_insert_at(NodeBuffer* slot, FileControlBlock* member, const std::uint8_t* key,
                            std::uint32_t pointer, std::int16_t split_mode);

// Places one entry before (search_comparison < 0) or after (0) the current
// entry. key_count is left for the caller's node_write.
void node_insert_entry(NodeBuffer* slot, const std::uint8_t* key, std::uint32_t pointer);

// The member's header lock, taken and the headers read afresh; and its release.
// 0 or a status (in io_status).
std::int16_t index_lock_header(FileControlBlock* member);
std::int16_t index_unlock_header(FileControlBlock* member);

// With the header lock held: a fresh slot for a node added at the end of the
// file, its position in *position, the space recorded in the header. The
// header lock stays held. Null on failure.
NodeBuffer* node_allocate_locked(FileControlBlock* member, std::uint32_t* position);

// A new root: a leaf with one entry (right 0), which is counted as the
// member's first key, or an interior node with the entries (left, key) and
// (right, all 0xFF). Takes and releases the header lock. 0 or a status: -1
// when another program created the first root meanwhile, root_moved when
// `left` is no longer the root (another program grew the tree since our
// descent).
constexpr std::int16_t root_moved = -2;
std::int16_t index_new_root(FileControlBlock* member, std::uint32_t left, std::uint32_t right,
                            const std::uint8_t* key);

// With the header lock held and the headers read: adds delta to the member's
// entry_count and writes the headers. The count changes only in the bracket
// of the header lock that also covers the node write making the key change
// visible, so that a lock time-out can never leave one without the other.
// 0 or a status; on failure the count in memory is as it was.
std::int16_t index_count_keys(FileControlBlock* member, std::int32_t delta);

// Removes the current entry from a node image (deletion).
void node_remove_entry(NodeBuffer* slot);
