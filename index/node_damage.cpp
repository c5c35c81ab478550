#include "index/node_damage.h"

#include "file/header_geometry.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/status_codes.h"
#include "index/node_format.h"

namespace {

// Reads the host header's last_used_byte from the file, so that nodes added
// by another program since our last header read count as inside the file.
std::int16_t refresh_used_area(FileControlBlock* host) {
  std::uint8_t bytes[file_header_size];
  const std::int16_t result = file_io(Transfer::read, host, 0, bytes, file_header_size);
  if (result != 0) return set_io_status(result);
  FileHeader fresh;
  decode_file_header(bytes, fresh);
  if (fresh.last_used_byte > host->header_image.last_used_byte)
    host->header_image.last_used_byte = fresh.last_used_byte;
  return 0;
}

bool position_inside(FileControlBlock* host, std::uint32_t position) {
  const std::uint32_t length = host->header_image.node_length;
  const std::int64_t last_byte = static_cast<std::int64_t>(position) + length - 1;
  return last_byte <= host->header_image.last_used_byte;
}

// Whole nodes between the first node position and the file's real end, as
// far as it was last asked of the system (ask: now); no bound when the length
// cannot be asked.
std::uint32_t nodes_in_file(FileControlBlock* host, bool ask) {
  constexpr std::uint32_t unbounded = 0xFFFFFFFFu;
  if (ask || host->length_seen <= 0) host->length_seen = file_length_on_disk(host);
  const std::int64_t length = host->length_seen;
  const std::uint32_t node_length = host->header_image.node_length;
  if (length < 0 || node_length == 0) return unbounded;
  const std::int64_t first = first_node_position(host);
  if (length <= first) return 0;
  const std::int64_t nodes = (length - first) / node_length;
  return nodes >= unbounded ? unbounded : static_cast<std::uint32_t>(nodes);
}

}  // namespace

std::int16_t member_geometry_status(FileControlBlock* member) {
  const std::int16_t number = member->header_image.member_number;
  const std::ptrdiff_t index = member - control_blocks;
  if (number < 0 || number > index) return set_io_status(status::bad_geometry);
  FileControlBlock* host = member - number;
  if (host->header_image.member_count < number) return set_io_status(status::bad_geometry);
  const std::uint16_t node_length = host->header_image.node_length;
  if (node_length > node_sectors * 128 || node_length > max_node_length)
    return set_io_status(status::bad_geometry);
  const std::int16_t result = check_index_member_geometry(node_length, member->header_image);
  if (result != 0) return set_io_status(result);
  return 0;
}

bool index_is_shared(FileControlBlock* member) {
  return (host_block(member)->header_image.file_mode & mode_shared) != 0;
}

namespace {

// first_node_position of the last file asked about, with what it was made
// from: a find checks a dozen positions, each with first_node_position's
// three divisions, in a file whose header does not change meanwhile.
struct FirstNodeMemo {
  bool made = false;
  std::uint32_t length = 0;
  std::int32_t members = 0;
  std::int64_t used = 0;
  std::uint32_t first = 0;
};
FirstNodeMemo first_node_memo;

std::uint32_t compute_first_node_position(std::uint32_t length, std::int32_t members, std::int64_t used) {
  const std::uint32_t headers_end =
      file_header_size * static_cast<std::uint32_t>(members < 0 ? 1 : members + 1);
  if (length == 0) return headers_end;
  // Nodes are handed out one node length at a time from the end of the used
  // area, so every node lies a whole number of node lengths before
  // last_used_byte + 1, wherever the file's first node was put: ours start on
  // a node-length multiple, files made elsewhere may start right behind the
  // headers.
  const std::int64_t end = used + 1;
  const std::uint32_t phase = end <= 0 ? 0 : static_cast<std::uint32_t>(end % length);
  return headers_end + (phase + length - headers_end % length) % length;
}

}  // namespace

std::uint32_t first_node_position(FileControlBlock* host) {
  const std::uint32_t length = host->header_image.node_length;
  const std::int32_t members = host->header_image.member_count;
  const std::int64_t used = host->header_image.last_used_byte;
  FirstNodeMemo& memo = first_node_memo;
  if (!memo.made || memo.length != length || memo.members != members || memo.used != used)
    memo = {true, length, members, used, compute_first_node_position(length, members, used)};
  return memo.first;
}

std::int16_t node_position_status(FileControlBlock* member, std::uint32_t position) {
  FileControlBlock* host = host_block(member);
  const std::uint32_t length = host->header_image.node_length;
  if (length == 0) return set_io_status(status::bad_node_link);
  if (!node_boundary(position, first_node_position(host), length)) return set_io_status(status::bad_node_link);
  if (position_inside(host, position)) return 0;
  if (index_is_shared(member)) {
    const std::int16_t result = refresh_used_area(host);
    if (result != 0) return result;
    if (position_inside(host, position)) return 0;
  }
  return set_io_status(status::bad_node_link);
}

NodePlaces node_places(FileControlBlock* host) {
  NodePlaces places;
  places.length = host->header_image.node_length;
  if (places.length == 0) return places;
  places.first = first_node_position(host);
  places.last_used = host->header_image.last_used_byte;
  return places;
}

namespace {

template <typename LinkSound>
std::int16_t contents_status(const NodeBuffer* slot, FileControlBlock* member, LinkSound link_sound) {
  if (slot->leaf_flag > 1 || slot->key_count < 0) return set_io_status(status::bad_node);
  const int entry = node_entry_size(slot);
  const int count = slot->key_count;
  if (slot->leaf_flag == 1) {
    if (count > slot->slot_limit - 1) return set_io_status(status::bad_node);
  } else {
    const int key_area = host_block(member)->header_image.node_length - node_header_size;
    if (count * entry > key_area) return set_io_status(status::bad_node);
  }
  if (slot->bytes_used != count * entry) return set_io_status(status::bad_node);
  if (slot->right_link != 0 && !link_sound(slot->right_link) && node_position_status(member, slot->right_link) != 0)
    return io_status;
  if (slot->left_link != 0 && !link_sound(slot->left_link) && node_position_status(member, slot->left_link) != 0)
    return io_status;
  return 0;
}

}  // namespace

std::int16_t node_contents_status(const NodeBuffer* slot, FileControlBlock* member) {
  return contents_status(slot, member, [](std::uint32_t) { return false; });
}

std::int16_t node_contents_status(const NodeBuffer* slot, FileControlBlock* member, const NodePlaces& places) {
  return contents_status(slot, member, [&](std::uint32_t link) { return node_place_sound(places, link); });
}

std::uint32_t node_capacity(FileControlBlock* host) {
  const std::int64_t first = first_node_position(host);
  const std::int64_t end = static_cast<std::int64_t>(host->header_image.last_used_byte) + 1;
  const std::uint32_t length = host->header_image.node_length;
  if (length == 0 || end <= first) return 0;
  return static_cast<std::uint32_t>((end - first) / length);
}

std::int16_t node_walk_step(NodeWalk& walk, FileControlBlock* member) {
  ++walk.steps;
  FileControlBlock* host = host_block(member);
  if (walk.steps > node_capacity(host)) {
    bool grown = false;
    if (index_is_shared(member)) {
      const std::int16_t result = refresh_used_area(host);
      if (result != 0) return result;
      grown = walk.steps <= node_capacity(host);
    }
    if (!grown) return set_io_status(status::endless_chain);
  }
  // The length known from an earlier walk first; the system is asked again
  // only when the walk passes it, as the file may have grown since (our own
  // splits, or another program's in a shared file). A file that shrank
  // leaves a looser bound, but still one.
  if (walk.steps > walk.nodes_on_disk) {
    walk.nodes_on_disk = nodes_in_file(host, false);
    if (walk.steps > walk.nodes_on_disk) {
      walk.nodes_on_disk = nodes_in_file(host, true);
      if (walk.steps > walk.nodes_on_disk) return set_io_status(status::endless_chain);
    }
  }
  return 0;
}
