/*
 * Moves a node's header between its little-endian image and working fields, and sets the limits
 * and entry layout its kind calls for. The slot versions go through a NodeHeader, so pool slots
 * and loose images share one set of offsets.
 */
#include "index/node_format.h"

#include "file/types.h"

void decode_node_header(const std::uint8_t* image, NodeHeader& header) {
  header.right_link = get_u32(image + node_right_link_at);
  header.left_link = get_u32(image + node_left_link_at);
  header.key_count = get_i16(image + node_key_count_at);
  header.bytes_used = get_u16(image + node_bytes_used_at);
  header.leaf_flag = image[node_leaf_flag_at];
  // The byte is taken as signed, so 0xFF reads as -1; search_node_bytes narrows the member's
  // number the same way before comparing.
  header.member_number = static_cast<std::int8_t>(image[node_member_number_at]);
}

void encode_node_header(const NodeHeader& header, std::uint8_t* image) {
  put_u32(image + node_right_link_at, header.right_link);
  put_u32(image + node_left_link_at, header.left_link);
  put_i16(image + node_key_count_at, header.key_count);
  put_u16(image + node_bytes_used_at, header.bytes_used);
  image[node_leaf_flag_at] = header.leaf_flag;
  image[node_member_number_at] = static_cast<std::uint8_t>(header.member_number);
}

// Leaves the limits and entry_format alone: node_set_kind must follow before node_entry_size is
// used.
void node_decode_header(NodeBuffer* slot) {
  NodeHeader header;
  decode_node_header(slot->node_image, header);
  slot->right_link = header.right_link;
  slot->left_link = header.left_link;
  slot->key_count = header.key_count;
  slot->bytes_used = header.bytes_used;
  slot->leaf_flag = header.leaf_flag;
  slot->member_number = header.member_number;
}

// Rewrites just the 14 header bytes; the key area stays as it is.
void node_encode_header(NodeBuffer* slot) {
  NodeHeader header;
  header.right_link = slot->right_link;
  header.left_link = slot->left_link;
  header.key_count = slot->key_count;
  header.bytes_used = slot->bytes_used;
  header.leaf_flag = slot->leaf_flag;
  header.member_number = slot->member_number;
  encode_node_header(header, slot->node_image);
}

// Does not set leaf_flag; index_new_root sets that itself.
void node_set_kind(NodeBuffer* slot, const FileHeader& member, bool leaf) {
  const bool duplicates = member.duplicate_flag == 1;
  if (leaf) {
    slot->slot_limit = member.leaf_key_limit;
    slot->byte_limit = member.leaf_byte_limit;
    // With 10-byte keys, entries take 10 bytes here with duplicates, 14 without.
    slot->entry_format = duplicates ? entry_format_keys_only : entry_format_pointer;
  } else {
    slot->slot_limit = member.branch_key_limit;
    slot->byte_limit = member.branch_byte_limit;
    slot->entry_format = duplicates ? entry_format_branch_dup : entry_format_pointer;
  }
}
