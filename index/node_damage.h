// Checks that keep a damaged index file from steering the engine outside a
// node image or along a link forever. Each returns 0, or a damage status that
// it has also left in io_status.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// Largest node length the engine handles: entry offsets are 16-bit signed.
constexpr int max_node_length = 0x7FFF - node_image_spare;

// The member's block lies where its member_number says, and its header's
// sizes fit a node image: key length, the four limits, node_length within the
// pool's images. status::bad_geometry (or key_too_long).
std::int16_t member_geometry_status(FileControlBlock* member);

// Whether other programs may change the file while we use it.
bool index_is_shared(FileControlBlock* member);

// First node of the file: the first position at or after the headers of all
// members that lies a whole number of node lengths before the end of the used
// area. Every node lies a whole number of node lengths behind it.
std::uint32_t first_node_position(FileControlBlock* host);

// A node position lies on a node boundary inside the file's used area. In a
// shared file a position behind the area known to us makes us read the
// header's last_used_byte again, as another program may have added nodes.
// status::bad_node_link.
std::int16_t node_position_status(FileControlBlock* member, std::uint32_t position);

// Where the host's nodes may lie, as node_position_status reads it from the
// header: for many checks in a row in a file whose header does not change
// meanwhile (a find in a file nobody else writes).
struct NodePlaces {
  std::uint32_t first = 0;
  std::uint32_t length = 0;  // 0: no position passes
  std::int64_t last_used = 0;
};
NodePlaces node_places(FileControlBlock* host);

// Whether position is a whole number of node lengths behind first (node
// lengths are mostly powers of two, which need no division).
inline bool node_boundary(std::uint32_t position, std::uint32_t first, std::uint32_t length) {
  if (position < first) return false;
  const std::uint32_t offset = position - first;
  return (length & (length - 1)) == 0 ? (offset & (length - 1)) == 0 : offset % length == 0;
}

// Whether node_position_status passes position at once, reading nothing: a
// position it passes only after reading the header again (a shared file
// grown by another program) or refuses is not sound here.
inline bool node_place_sound(const NodePlaces& places, std::uint32_t position) {
  if (places.length == 0 || !node_boundary(position, places.first, places.length)) return false;
  return static_cast<std::int64_t>(position) + places.length - 1 <= places.last_used;
}

// The slot's freshly read node fits: key_count and bytes_used agree and fit
// the key area (a leaf's entries stay before its high-key slot), the leaf
// flag is 0 or 1, and its right and left links are 0 or node positions.
// A negative key_count is reported here as well; callers for which a
// negative count is a named fatal error check it first.
std::int16_t node_contents_status(const NodeBuffer* slot, FileControlBlock* member);
// The same, with a link that places passes taken as sound without
// node_position_status, which decides every other link as above.
std::int16_t node_contents_status(const NodeBuffer* slot, FileControlBlock* member, const NodePlaces& places);

// Bounds a walk along links by the number of nodes the file can hold: those
// of the header's used area, and no more than the file really holds, since a
// node behind the file's end cannot be read (a header that claims 2^31 bytes
// in a file of a few nodes must not let a link cycle run millions of steps).
// Each step of a walk calls node_walk_step; status::endless_chain once the
// walk has visited more nodes than the file has.
struct NodeWalk {
  std::uint32_t steps = 0;
  std::uint32_t nodes_on_disk = 0;  // asked of the system when the walk passes it
};
std::int16_t node_walk_step(NodeWalk& walk, FileControlBlock* member);

// Number of nodes the file's used area holds.
std::uint32_t node_capacity(FileControlBlock* host);
