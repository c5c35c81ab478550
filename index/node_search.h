// Searching one node, and searching a member's tree from its root to the leaf
// that bounds a key. Both leave their results in the engine state.
#pragma once

#include <cstdint>

#include "file/control_block.h"

enum class SearchMode { exact, at_least, locate };

constexpr std::int16_t search_move_right = -1;
constexpr std::int16_t search_not_here = -2;

// Entry number k >= 1 where the target stands, search_move_right when the
// node's bound is below the target, or search_not_here. Sets search_entry and
// search_comparison.
std::int16_t node_search(NodeBuffer* slot, const std::uint8_t* target, SearchMode mode,
                         const FileControlBlock* member);

// Record offset of the key found (exact or at-least mode), or 0. Sets
// search_leaf, search_entry, search_comparison and found_key.
RecordOffset key_search(FileControlBlock* member, const std::uint8_t* target, SearchMode mode);
