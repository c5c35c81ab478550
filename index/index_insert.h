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
// locks it took. 0 or a status.
std::int16_t node_insert_at(NodeBuffer* slot, FileControlBlock* member, const std::uint8_t* key,
                            std::uint32_t pointer, std::int16_t split_mode);

// Places one entry before (search_comparison < 0) or after (0) the current
// entry. key_count is left for the caller's node_write.
void node_insert_entry(NodeBuffer* slot, const std::uint8_t* key, std::uint32_t pointer);

// A fresh slot for a node added at the end of the file; its position goes to
// *position. With first_root the header lock stays held for the new root, and
// an existing root ends the call with io_status -1. Null on failure.
NodeBuffer* node_allocate(FileControlBlock* member, std::uint32_t* position, bool first_root);

// A new root: a leaf with one entry (right 0), or an interior node with the
// entries (left, key) and (right, all 0xFF). 0 or a status: -1 when another
// program created the first root meanwhile, root_moved when `left` is no
// longer the root (another program grew the tree since our descent).
constexpr std::int16_t root_moved = -2;
std::int16_t index_new_root(FileControlBlock* member, std::uint32_t left, std::uint32_t right,
                            const std::uint8_t* key);

// Adds delta to the member's entry_count under the header lock. 0 or a status.
std::int16_t index_adjust_count(FileControlBlock* member, std::int32_t delta);

// Removes the current entry from a node image (deletion).
void node_remove_entry(NodeBuffer* slot);
