// Structure check of one index member: walks every level of the tree from
// left to right and reports each broken rule as a finding. It reads nodes
// straight from the file, not through the node pool, never follows a link
// twice, and never stops the program on a damaged file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"

struct TreeFinding {
  std::uint32_t node_position = 0;  // node concerned; 0 for the member's header
  std::string message;
  // The state is one that searches handle as they are (a split that was not
  // yet entered in the level above): the tree may still be walked.
  bool searches_unaffected = false;
  // Online only: another register's change between two node reads can give
  // this finding (a split, a count that moves), so it stands only once it is
  // seen again with the changes held off.
  bool may_move = false;
};

// How the nodes are read. Online, other registers change the tree while it
// is walked: each node is read until two reads agree (a torn image is never
// judged), the headers are read under the index file's header lock unless
// the caller holds it already, and every finding that a change between two
// node reads can give is marked may_move.
struct TreeCheckOptions {
  bool online = false;
  bool header_held = false;  // the caller holds the index file's header lock
};

// The shape of a member's tree as the check walked it: for tvdb info.
struct TreeShape {
  int levels = 0;              // 1: the root is a leaf; 0: the member is empty
  std::uint64_t nodes = 0;     // nodes read on the levels walked
  std::uint64_t keys_held = 0; // entries in those nodes
  std::uint64_t key_room = 0;  // entries they could hold (the leaf and branch key limits)
};

// Appends the findings for the member to `findings` and returns how many it
// appended (0: the member is sound). With `shape`, also counts what it walked. The rules checked:
// - every node can be read, belongs to the member, and its key_count and
//   bytes_used fit its key area;
// - keys ascend under the member's key type within each node and along each
//   level; no leaf key passes its leaf's high key, and every key further
//   right is greater than it;
// - each interior entry's key equals the bound of the child it points to,
//   and the children of a level, in order, are the next level's chain;
// - leaves' left links mirror their right links; interior left links are 0;
// - the rightmost bound of every level is all 0xFF bytes;
// - all leaves lie at one depth;
// - a node that its left neighbour links to but the level above does not
//   name yet, after a split that was stopped before it was passed up, is one
//   finding (searches_unaffected), and the level is checked on from the
//   parent's entries as they stand;
// - the header's entry_count equals the number of leaf entries;
// - online, a node whose reads never agree is one may_move finding.
int index_check_member(FileNumber member, std::vector<TreeFinding>& findings, TreeShape* shape = nullptr,
                       TreeCheckOptions options = {});
