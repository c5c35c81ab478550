// Working state of the index engine: one set for all index members, as the
// engine runs one operation at a time. The searches leave their results here
// for the insertion and deletion that build on them.
#pragma once

#include <cstdint>

constexpr int engine_key_capacity = 64;  // longest key any member may have
constexpr int path_stack_size = 10;      // entry 0 is always 0; at most 9 interior levels

// Where a descent is and what the last node search found.
extern std::uint32_t descent_node;      // node being visited on the way down or right
extern std::int16_t search_entry;       // entry at which the last node search stopped
extern std::int16_t search_comparison;  // last comparison of that search (see node_search)
extern std::uint32_t search_leaf;       // leaf in which the last key search ended; 0 = none
extern std::uint8_t found_key[engine_key_capacity];  // key the last key search found

// Insertion and deletion.
extern std::uint8_t engine_key[engine_key_capacity];  // the caller's key (with duplicates, its offset)
extern std::uint32_t path_stack[path_stack_size];     // interior nodes passed on the way down
extern std::int16_t path_depth;                       // filled entries of path_stack
extern std::uint8_t saved_high_key[engine_key_capacity];
extern std::uint8_t separator_key[engine_key_capacity];
extern std::uint32_t new_node_position;  // position of the node allocated last
