// A find's descent through an index file that nobody else may write, every
// node it meets searched where the file's mapping holds it, all of them
// under one guard of the mapping instead of one a node.
#pragma once

#include <cstdint>

#include "file/control_block.h"
#include "index/node_damage.h"
#include "index/node_in_place.h"
#include "index/node_search.h"

// Where key_search's loop stands: the node it searches next, whether the
// descent has reached the leaves, the node that sent it to this level, the
// walk's bound, and whether position's walk step is taken already.
struct DescentPlace {
  std::uint32_t position = 0;
  bool at_leaves = false;
  std::uint32_t above = 0;
  NodeWalk walk;
  bool stepped = false;
};

enum class DescentEnd {
  answered,  // `answer` is the answer of the leaf at place.position
  stopped,   // key_search goes on from place: that node needs more than a search of its bytes
  not_held,  // nothing was searched (or a page was lost meanwhile): place is as it was
};

// Runs key_search's loop from place (whose walk step is taken) over the
// mapped nodes of a member of a file nobody else may write, as long as each
// node is one key_search would only search and leave: a sound node at a
// position that passes node_position_status, in the mapping, within the
// walk's bound, whose answer sends the search on without dropping an
// image, a fatal error or a status. Every node it searched counts as a read.
// The findings are kept only once the file proved, after the last of them,
// that it still held every byte looked at. The first node it does not take
// (damaged, out of place, past the mapping, anything but a plain step) it
// leaves to key_search's own search of it, which decides it as before.
DescentEnd descend_in_place(FileControlBlock* member, const std::uint8_t* target, SearchMode leaf_mode,
                            DescentPlace& place, NodeAnswer& answer);
