// A find's search of one node, in a pool slot or (in an index file that
// nobody else may write) where the mapping of the file holds the node, so
// that a find neither copies the node nor looks through the pool for it.
#pragma once

#include <cstdint>

#include "file/control_block.h"
#include "file/in_place_read.h"
#include "index/engine_state.h"
#include "index/node_damage.h"
#include "index/node_search.h"

// What key_search needs of a node it searched.
struct NodeAnswer {
  std::int16_t found = 0;        // node_search's answer
  bool leaf = false;             // the node's leaf flag is 1
  bool beyond_bound = false;     // a leaf that sent the search right: the target is above its high key
  std::uint32_t right_link = 0;
  std::uint32_t child = 0;       // an interior node, entry found: the child the entry points to
  RecordOffset record = 0;       // a leaf, entry found: the entry's record
  std::uint8_t key[engine_key_capacity];  // a leaf, entry found: the entry's key
};

// node_search(slot, target, mode, member), and what key_search takes from
// the node after it.
void node_answer(NodeBuffer* slot, const std::uint8_t* target, SearchMode mode, FileControlBlock* member,
                 NodeAnswer& answer);

// The mode key_search searches a node in: locate above the leaves, the leaf
// mode in a leaf and, once the search has reached a leaf, in every node it
// moves right to.
inline SearchMode node_search_mode(bool leaf, bool at_leaves, SearchMode leaf_mode) {
  return leaf || at_leaves ? leaf_mode : SearchMode::locate;
}

// What the search of a node's mapped bytes found besides its answer: a node
// of another member, or node_contents_status's finding of damage.
struct MappedNodeFinding {
  bool wrong_member = false;
  std::int16_t damage = 0;
};

// The search of the member's node at position from its bytes (in the
// file's mapping, inside its guard): the header decoded and checked as
// node_load checks a node it read (the member number, then the contents),
// and only when both are sound, node_answer. Asks the processor for all of
// the node's lines first.
// places: the host's (node_places), against which its links are checked.
void search_node_bytes(const std::uint8_t* bytes, FileControlBlock* member, std::uint32_t position,
                       const NodePlaces& places, const std::uint8_t* target, SearchMode leaf_mode, bool at_leaves,
                       NodeAnswer& answer, MappedNodeFinding& finding);

// node_answer for the member's node at position, searched where the file's
// mapping holds it, after every check node_load makes of a node it reads
// (the position, the member number, the contents; the member's geometry
// the caller has checked in this operation, as index_root does). Only for a
// member of a file that nobody else may write.
// examined: `answer` holds the search; failed: the read failed or the node
// is damaged (io_status says which); not_held: nothing was searched, and
// the caller reads the node into the pool.
InPlaceRead node_search_in_place(FileControlBlock* member, std::uint32_t position, const std::uint8_t* target,
                                 SearchMode leaf_mode, bool at_leaves, NodeAnswer& answer);
