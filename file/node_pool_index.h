// Where each pooled node is: a table from (member file number, node position)
// to the slot that holds it, so that the engine finds a node without looking
// at every slot on every level of every search. It is sized once with the
// pool and follows the slots' file_number and node_position: whoever changes
// either calls pool_index_update for that slot.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// Sizes the table for slot_count slots, all empty. False when memory is short.
bool pool_index_init(std::int16_t slot_count);
void pool_index_release();
// Brings the slot's entry in line with its file_number and node_position (a
// slot whose file_number is -1 holds nothing).
void pool_index_update(const NodeBuffer* slot);
// The lowest-numbered slot holding the node, or null: the slot a scan from
// slot 0 would find first.
NodeBuffer* pool_index_find(FileNumber file, std::uint32_t position);
