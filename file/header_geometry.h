// Checks that a header's sizes can be used without reading or writing outside
// a node image or a record slot, and without dividing by zero. file_open runs
// them after its own header checks; the tool that creates empty files runs
// them before it writes one.
#pragma once

#include <cstdint>

#include "file/file_header.h"

// Leaf entry: record offset and key, or the key alone when duplicates carry
// the offset in their last four bytes. Interior entry: child pointer and key.
int leaf_entry_size(const FileHeader& member);
int branch_entry_size(const FileHeader& member);

// 0, or status::key_too_long / status::bad_geometry: the member's key length,
// duplicate rule and four limits fit a node of node_length bytes, so that a
// leaf that needs no split never reaches its high-key slot, a split leaves
// entries on both sides, and nothing written lies beyond the node.
[[nodiscard]] std::int16_t check_index_member_geometry(std::uint16_t node_length,
                                                       const FileHeader& member);

// 0, or status::bad_geometry: a record length that leaves room for the
// released-slot mark (5 bytes) and a first slot that lies behind the header.
[[nodiscard]] std::int16_t check_data_geometry(const FileHeader& header);
