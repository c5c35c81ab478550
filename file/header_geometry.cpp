#include "file/header_geometry.h"

#include "file/control_block.h"
#include "file/record_space.h"
#include "file/slot_format.h"
#include "file/status_codes.h"

namespace {
constexpr int max_key_length = 64;
constexpr int record_offset_size = 4;
}  // namespace

int leaf_entry_size(const FileHeader& member) {
  return member.key_length + (member.duplicate_flag == 1 ? 0 : record_offset_size);
}

int branch_entry_size(const FileHeader& member) { return member.key_length + record_offset_size; }

std::int16_t check_index_member_geometry(std::uint16_t node_length, const FileHeader& member) {
  if (member.key_length > max_key_length) return status::key_too_long;
  if (member.key_length <= 0) return status::bad_geometry;
  // With duplicates the record offset is written into the key's last 4 bytes.
  if (member.duplicate_flag == 1 && member.key_length < record_offset_size)
    return status::bad_geometry;
  const int key_area = static_cast<int>(node_length) - node_header_size;
  const int leaf_entry = leaf_entry_size(member);
  const int branch_entry = branch_entry_size(member);
  const int leaf_slots = member.leaf_key_limit;
  // The high key sits in slot leaf_key_limit and must lie inside the node.
  if (leaf_slots < 2 || leaf_slots * leaf_entry > key_area) return status::bad_geometry;
  if (member.leaf_byte_limit < leaf_entry ||
      member.leaf_byte_limit > (leaf_slots - 1) * leaf_entry)
    return status::bad_geometry;
  // An interior node that needs no split is written whole: its entries must fit.
  if (member.branch_byte_limit < branch_entry || member.branch_byte_limit > key_area)
    return status::bad_geometry;
  return status::ok;
}

std::int16_t check_data_geometry(const FileHeader& header) {
  if (header.record_length < released_mark_size) return status::bad_geometry;
  // Very long records make the 16-bit first-slot arithmetic wrap to 0.
  if (first_record_position(header.record_length) < 128) return status::bad_geometry;
  return status::ok;
}
