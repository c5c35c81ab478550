/*
 * Defines the one storage that searches, insertion and deletion share, zeroed at program start.
 */
#include "index/engine_state.h"

std::uint32_t descent_node = 0;
std::int16_t search_entry = 0;
std::int16_t search_comparison = 0;
std::uint32_t search_leaf = 0;
std::uint8_t found_key[engine_key_capacity] = {};

std::uint8_t engine_key[engine_key_capacity] = {};
std::uint32_t path_stack[path_stack_size] = {};
// The insertion's descent raises this before it stores a node, so path_stack[0] stays 0.
std::int16_t path_depth = 0;
std::uint8_t saved_high_key[engine_key_capacity] = {};
std::uint8_t separator_key[engine_key_capacity] = {};
std::uint32_t new_node_position = 0;
