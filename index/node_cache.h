// The node pool as the index engine uses it: finding a node in the pool or
// reading it into the least recently used slot, writing changed nodes through
// to the file at once, and the addresses of entries inside a node image.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// What node_load does with a node whose key_count is negative: report it as
// damage, or stop the program with fatal error 211 (the step to a previous
// key names that fatal error for its left neighbour).
enum class NegativeCount { damage, fatal_211 };

// The slot holding the node at position of the member, or null (io_status set).
NodeBuffer* node_get(std::uint32_t position, FileControlBlock* member,
                     NegativeCount rule = NegativeCount::damage);
// The slot to reuse: the given one, or the least recently used; a changed
// node in it is written first. Null when that write fails.
NodeBuffer* node_claim_buffer(NodeBuffer* slot);
// Gives the slot the next buffer stamp.
void node_touch(NodeBuffer* slot);
// Reads the node at position into the slot. 0 or io_status; after a failure
// the slot holds no node.
std::int16_t node_load(NodeBuffer* slot, std::uint32_t position, FileControlBlock* member,
                       NegativeCount rule = NegativeCount::damage);
// Writes the slot's node image to the file. 0 or io_status.
std::int16_t node_write_back(NodeBuffer* slot);
// Sets the key count and writes the node at once. 0 or io_status.
std::int16_t node_write(NodeBuffer* slot, std::int16_t count);
// Empties the slot, so that the node is read from the file when next asked for.
void node_forget(NodeBuffer* slot);

// Entry addresses. Entries count from 1; the entry asked for becomes current.
std::uint8_t* node_entry_key(NodeBuffer* slot, std::int16_t entry);
std::uint8_t* node_high_key(NodeBuffer* slot);
std::uint32_t node_entry_pointer(NodeBuffer* slot, std::int16_t entry);
std::uint32_t node_entry_record(NodeBuffer* slot, std::int16_t entry);
// Writes the record offset into the key's last 4 bytes, most significant first.
void key_set_record_offset(std::uint8_t* key, const FileControlBlock* member, RecordOffset offset);

// The member's root node; 0 when the member is empty or its header could not
// be read or used (io_status tells which). Reads the headers again first in a
// shared file.
std::uint32_t index_root(FileControlBlock* member);
