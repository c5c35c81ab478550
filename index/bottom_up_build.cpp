#include "index/bottom_up_build.h"

#include <cstring>
#include <vector>

#include "file/control_block.h"
#include "file/types.h"
#include "index/node_format.h"

namespace {

// The node space the engine's allocation hands out next: the end of the used
// area, which grows by one node; the physical end grows by the extension
// size when the used area passes it, or to the used area's end when the
// extension is no larger than a node. 0 when the file would pass 2 GiB.
std::uint32_t take_node_space(FileHeader& host) {
  const std::int32_t old = host.last_used_byte;
  const std::uint16_t length = host.node_length;
  if (static_cast<std::int64_t>(old) + length > INT32_MAX) return 0;
  const std::int32_t last = old + length;
  host.last_used_byte = last;
  const std::uint32_t last_unsigned = static_cast<std::uint32_t>(last);
  if (last_unsigned > host.physical_end) {
    if (host.extension_size <= length) {
      host.physical_end = last_unsigned;
    } else {
      if (host.physical_end < static_cast<std::uint32_t>(host.extension_size - 1))
        host.physical_end = host.extension_size - 1u;
      else
        host.physical_end += host.extension_size;
      if (host.physical_end < last_unsigned) host.physical_end = last_unsigned;
    }
  }
  return static_cast<std::uint32_t>(old) + 1;
}

// How many of `total` entries go into each node of a level, left to right:
// a node that fills to `room` and takes one more keeps what the append split
// keeps and passes the rest on, so every node but the last holds that many
// and the last holds what is left (more than room minus that, at most room).
std::vector<int> level_fills(std::size_t total, int room) {
  const std::size_t kept = static_cast<std::size_t>(entries_kept_by_append_split(room + 1));
  std::vector<int> fills;
  std::size_t left = total;
  while (left > static_cast<std::size_t>(room)) {
    fills.push_back(static_cast<int>(kept));
    left -= kept;
  }
  fills.push_back(static_cast<int>(left));
  return fills;
}

// The nodes of one level as the level above needs them: where each lies and
// its bound (key_length bytes each).
struct LevelBounds {
  std::vector<std::uint32_t> positions;
  std::vector<std::uint8_t> bounds;
};

}  // namespace

int entries_kept_by_append_split(int count) { return (6 * count) / 7; }

std::string build_member_bottom_up(FileHeader& host, FileHeader& member, std::size_t count,
                                   const BottomUpKey& key_at, const BottomUpWrite& write) {
  if (count == 0) return {};
  if ((member.key_type & 0x0C) != 0) return "compressed keys cannot be built";
  const int key_length = member.key_length;
  const bool duplicates = member.duplicate_flag == 1;
  const int leaf_entry = key_length + (duplicates ? 0 : 4);
  const int branch_entry = key_length + 4;
  const int leaf_room = member.leaf_byte_limit / leaf_entry;
  const int branch_room = member.branch_byte_limit / branch_entry;
  // Checked by the header geometry already; a room below 2 could not grow a level.
  if (leaf_room < 2 || branch_room < 2 || leaf_room >= member.leaf_key_limit ||
      node_header_size + member.branch_byte_limit > host.node_length)
    return "the member's limits leave no room to build a tree";
  if (count > static_cast<std::size_t>(UINT32_MAX)) return "too many keys";

  std::vector<std::uint8_t> image(host.node_length);
  std::uint8_t* const area = image.data() + node_header_size;
  std::vector<std::uint8_t> top(static_cast<std::size_t>(key_length), 0xFF);

  // The leaves, chained both ways; each one's high key is its last key, the
  // rightmost one's all 0xFF.
  LevelBounds level;
  const std::vector<int> leaf_fills = level_fills(count, leaf_room);
  std::uint32_t position = take_node_space(host);
  std::uint32_t left = 0;
  std::size_t next_key = 0;
  for (std::size_t n = 0; n < leaf_fills.size(); ++n) {
    if (position == 0) return "the index file would pass its largest size";
    const bool last = n + 1 == leaf_fills.size();
    const std::uint32_t right = last ? 0 : take_node_space(host);
    if (!last && right == 0) return "the index file would pass its largest size";
    std::memset(image.data(), 0, image.size());
    std::uint8_t* at = area;
    const std::uint8_t* key = nullptr;
    for (int e = 0; e < leaf_fills[n]; ++e) {
      std::uint32_t record = 0;
      key = key_at(next_key++, record);
      if (!duplicates) {
        put_u32(at, record);
        at += 4;
      }
      std::memcpy(at, key, static_cast<std::size_t>(key_length));
      if (duplicates) put_u32_be(at + key_length - 4, record);
      at += key_length;
    }
    const std::uint8_t* bound = last ? top.data() : at - key_length;
    std::memcpy(area + (member.leaf_key_limit - 1) * leaf_entry + (duplicates ? 0 : 4), bound,
                static_cast<std::size_t>(key_length));
    NodeHeader header;
    header.right_link = right;
    header.left_link = left;
    header.key_count = static_cast<std::int16_t>(leaf_fills[n]);
    header.bytes_used = static_cast<std::uint16_t>(leaf_fills[n] * leaf_entry);
    header.leaf_flag = 1;
    header.member_number = static_cast<std::int8_t>(member.member_number);
    encode_node_header(header, image.data());
    if (!write(position, image.data())) return "a node cannot be written";
    level.positions.push_back(position);
    level.bounds.insert(level.bounds.end(), bound, bound + key_length);
    left = position;
    position = right;
  }

  // Each level above holds one entry per node below: the child's position
  // and its bound, which is also the bound of the node that holds it when it
  // is the node's last entry. Interior nodes are chained to the right only.
  int levels = 1;
  while (level.positions.size() > 1) {
    if (++levels > 10) return "the tree would need more than nine interior levels";
    LevelBounds above;
    const std::vector<int> fills = level_fills(level.positions.size(), branch_room);
    std::size_t child = 0;
    position = take_node_space(host);
    for (std::size_t n = 0; n < fills.size(); ++n) {
      if (position == 0) return "the index file would pass its largest size";
      const bool last = n + 1 == fills.size();
      const std::uint32_t right = last ? 0 : take_node_space(host);
      if (!last && right == 0) return "the index file would pass its largest size";
      std::memset(image.data(), 0, image.size());
      std::uint8_t* at = area;
      for (int e = 0; e < fills[n]; ++e, ++child) {
        put_u32(at, level.positions[child]);
        std::memcpy(at + 4, level.bounds.data() + child * static_cast<std::size_t>(key_length),
                    static_cast<std::size_t>(key_length));
        at += branch_entry;
      }
      NodeHeader header;
      header.right_link = right;
      header.key_count = static_cast<std::int16_t>(fills[n]);
      header.bytes_used = static_cast<std::uint16_t>(fills[n] * branch_entry);
      header.leaf_flag = 0;
      header.member_number = static_cast<std::int8_t>(member.member_number);
      encode_node_header(header, image.data());
      if (!write(position, image.data())) return "a node cannot be written";
      above.positions.push_back(position);
      above.bounds.insert(above.bounds.end(), at - key_length, at);
      position = right;
    }
    level = std::move(above);
  }
  member.root_node = level.positions.front();
  member.entry_count = static_cast<std::uint32_t>(count);
  return {};
}
