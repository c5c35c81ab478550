// The on-disk node: a 14-byte header (right link, left link, key count, bytes
// used, leaf flag, member number, little-endian) and the key area behind it.
// node_decode_header and node_encode_header are the only code that knows the
// header's byte offsets.
#pragma once

#include <cstdint>

#include "file/control_block.h"

constexpr int node_right_link_at = 0;
constexpr int node_left_link_at = 4;
constexpr int node_key_count_at = 8;
constexpr int node_bytes_used_at = 10;
constexpr int node_leaf_flag_at = 12;
constexpr int node_member_number_at = 13;

// Entry formats of a slot (bit 0: every entry starts with a 4-byte pointer).
constexpr std::uint8_t entry_format_keys_only = 0;     // leaf of a member with duplicates
constexpr std::uint8_t entry_format_pointer = 1;       // leaf or interior, no duplicates
constexpr std::uint8_t entry_format_branch_dup = 3;    // interior node with duplicates

// Decoded node header, for code that reads nodes outside the pool.
struct NodeHeader {
  std::uint32_t right_link = 0;
  std::uint32_t left_link = 0;
  std::int16_t key_count = 0;
  std::uint16_t bytes_used = 0;
  std::uint8_t leaf_flag = 0;
  std::int8_t member_number = 0;
};

void decode_node_header(const std::uint8_t* image, NodeHeader& header);
void encode_node_header(const NodeHeader& header, std::uint8_t* image);

// Between a slot's node_image and its working header fields.
void node_decode_header(NodeBuffer* slot);
void node_encode_header(NodeBuffer* slot);

// Bytes of one entry in the slot's node.
inline int node_entry_size(const NodeBuffer* slot) {
  return slot->key_length + ((slot->entry_format & 1) ? 4 : 0);
}

// Sets slot_limit, byte_limit and entry_format for a leaf or an interior node
// of the member.
void node_set_kind(NodeBuffer* slot, const FileHeader& member, bool leaf);
