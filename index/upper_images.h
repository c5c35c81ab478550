// Copies of nodes above the leaves that finds in shared files read and
// proved, kept for later finds: a find uses such a copy instead of reading
// the node while no node has been added to the file since (index/README.md,
// "Upper levels without a second look"). Only key_search uses them; nothing
// else reads or changes them.
#pragma once

#include <cstdint>

#include "file/control_block.h"

struct UpperImage {
  NodeBuffer node;              // a copy of the pool slot; its image points into the table's storage
  std::uint32_t open_serial = 0;  // the host's open_serial when kept; 0 = free
  std::int64_t used_area = 0;   // the host's last_used_byte that the find that proved it read
};

// The table: a fixed number of entries, each node at one place found from its
// file and position (a newer copy replaces whatever stood there).
constexpr int upper_image_count = 512;
extern UpperImage* upper_images;  // null until the first copy is kept

// The copy of the member's node at position, if one is kept from the same
// open of the file and the same used area; else null.
NodeBuffer* upper_image_find(FileControlBlock* member, std::uint32_t position, std::int64_t used_area);
// Keeps a copy of a slot just read and proven, a node above the leaves.
void upper_image_keep(FileControlBlock* member, const NodeBuffer* slot, std::int64_t used_area);
// Drops the copy of the member's node at position, if there is one.
void upper_image_forget(FileControlBlock* member, std::uint32_t position);
