#include "index/check_tree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "file/compare_keys.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/region_locks.h"
#include "index/node_damage.h"
#include "index/node_format.h"

namespace {

// One node as read from the file, with the member's entry layout.
struct CheckedNode {
  std::uint32_t position = 0;
  NodeHeader header;
  std::vector<std::uint8_t> image;
  int entry_size = 0;
  int key_offset = 0;  // 4 when entries begin with a pointer
};

struct ParentEntry {
  std::uint32_t child = 0;
  std::vector<std::uint8_t> key;
};

// What the walk of one level carries from one node to the next.
struct LevelWalk {
  LevelWalk(int depth_walked, const std::vector<ParentEntry>& parent_entries, int key_length)
      : depth(depth_walked),
        expected(parent_entries),
        level(" (level " + std::to_string(depth_walked) + ")"),
        root_key(static_cast<std::size_t>(key_length), 0xFF) {}

  int depth;
  const std::vector<ParentEntry>& expected;  // the level above's entries, in order
  std::string level;                         // " (level N)", for the findings
  // The root's level has no parent: its one node stands for all keys.
  std::vector<std::uint8_t> root_key;
  std::vector<ParentEntry> children;         // this level's entries, for the level below
  std::vector<std::uint8_t> previous_bound;  // of the node to the left; empty at the left end
  std::vector<std::uint8_t> pending;         // the parent's key for the node being split
  std::uint32_t previous = 0;                // the node walked before, 0 at the left end
  std::uint32_t split_node = 0;              // the node whose split `pending` follows
  std::size_t index = 0;                     // the entry of `expected` the next named node takes
  bool first = true;                         // no node of the level walked yet
  bool leaves = false;                       // the level's first node is a leaf
  bool complete = true;                      // every node of the level could be read
  std::uint32_t next_leftmost = 0;           // first child of the level's leftmost node
};

// Where a node stands under the level above.
struct NodePlace {
  // The right part of a split not yet entered above (LevelWalk::pending).
  bool unentered = false;
  // The key the level above has for the node, if it has one.
  const std::vector<std::uint8_t>* parent_key = nullptr;
};

class MemberChecker {
 public:
  MemberChecker(FileControlBlock* member, std::vector<TreeFinding>& findings, TreeShape& shape, bool online)
      : member_(member), host_(host_block(member)), findings_(findings), shape_(shape), online_(online) {}

  void run();

 private:
  void report(std::uint32_t position, const std::string& message, bool searches_unaffected = false) {
    findings_.push_back({position, message, searches_unaffected, false});
  }
  // A finding that a change between two node reads can give: see may_move.
  void report_moving(std::uint32_t position, const std::string& message, bool searches_unaffected = false) {
    findings_.push_back({position, message, searches_unaffected, online_});
  }
  bool read_image(std::uint32_t position, std::vector<std::uint8_t>& image);
  bool read_node(std::uint32_t position, CheckedNode& node);
  const std::uint8_t* key(const CheckedNode& node, int entry) const {
    return node.image.data() + node_header_size + (entry - 1) * node.entry_size + node.key_offset;
  }
  std::uint32_t pointer(const CheckedNode& node, int entry) const {
    return get_u32(node.image.data() + node_header_size + (entry - 1) * node.entry_size);
  }
  const std::uint8_t* high_key(const CheckedNode& node) const {
    return key(node, member_->header_image.leaf_key_limit);
  }
  int compare(const std::uint8_t* a, const std::uint8_t* b) const {
    return compare_keys(a, b, member_);
  }
  bool all_ff(const std::uint8_t* k) const {
    for (int i = 0; i < key_length_; ++i)
      if (k[i] != 0xFF) return false;
    return true;
  }
  // Walks one level from its leftmost node; false when a node of it could not
  // be read. Leaves the level's child entries in `expected` and the first
  // child of its leftmost node in next_leftmost.
  bool check_level(std::uint32_t leftmost, int depth, std::vector<ParentEntry>& expected,
                   bool& leaves, std::uint32_t& next_leftmost);
  // The steps of check_level for one node, in the order its findings come;
  // returns the node's right link, the next node of the level.
  std::uint32_t check_node_on_level(const CheckedNode& node, LevelWalk& walk);
  void check_node_kind(const CheckedNode& node, LevelWalk& walk);
  NodePlace place_under_parent(const CheckedNode& node, LevelWalk& walk);
  void check_side_links(const CheckedNode& node, const LevelWalk& walk);
  void check_key_order(const CheckedNode& node, const LevelWalk& walk);
  const std::uint8_t* check_leaf_keys_under_high_key(const CheckedNode& node);
  const std::uint8_t* collect_children(const CheckedNode& node, LevelWalk& walk);
  void check_bound(const CheckedNode& node, const std::uint8_t* bound, const NodePlace& place, LevelWalk& walk);
  void match_bound_to_parent(const CheckedNode& node, const std::uint8_t* bound, const NodePlace& place,
                             LevelWalk& walk);
  void check_rightmost_bound(const CheckedNode& node, const std::uint8_t* bound, const LevelWalk& walk);
  std::uint32_t step_right(const CheckedNode& node, const NodePlace& place, LevelWalk& walk);
  void finish_level(const LevelWalk& walk);

  FileControlBlock* member_;
  FileControlBlock* host_;
  std::vector<TreeFinding>& findings_;
  TreeShape& shape_;
  bool online_;
  std::unordered_set<std::uint32_t> visited_;
  int key_length_ = 0;
  std::uint64_t leaf_entries_ = 0;
};

// One read quietly; online, reads until two agree, since a read that
// overlaps a register's write of the node may return part of each image.
bool MemberChecker::read_image(std::uint32_t position, std::vector<std::uint8_t>& image) {
  const auto read = [&](std::vector<std::uint8_t>& into) {
    if (file_io(Transfer::read, host_, position, into.data(), static_cast<std::uint16_t>(into.size())) == 0)
      return true;
    report(position, "node cannot be read (status " + std::to_string(io_status) + ")");
    return false;
  };
  if (!read(image)) return false;
  if (!online_) return true;
  constexpr int tries = 10;
  std::vector<std::uint8_t> again(image.size());
  for (int i = 0; i < tries; ++i) {
    if (!read(again)) return false;
    if (std::memcmp(again.data(), image.data(), image.size()) == 0) return true;
    image.swap(again);
  }
  report_moving(position, "node kept changing while it was read");
  return false;
}

bool MemberChecker::read_node(std::uint32_t position, CheckedNode& node) {
  node.position = position;
  if (node_position_status(member_, position) != 0) {
    report(position, "node position outside the file's used area or off a node boundary");
    return false;
  }
  if (!visited_.insert(position).second) {
    report(position, "node reached a second time (a link cycle or a shared child)");
    return false;
  }
  const std::uint16_t length = host_->header_image.node_length;
  node.image.assign(length, 0);
  if (!read_image(position, node.image)) return false;
  decode_node_header(node.image.data(), node.header);
  const NodeHeader& h = node.header;
  if (h.member_number != static_cast<std::int8_t>(member_->header_image.member_number)) {
    report(position, "node belongs to member " + std::to_string(h.member_number));
    return false;
  }
  if (h.leaf_flag > 1) {
    report(position, "leaf flag is " + std::to_string(h.leaf_flag));
    return false;
  }
  const FileHeader& header = member_->header_image;
  const bool leaf = h.leaf_flag == 1;
  const bool pointers = !leaf || header.duplicate_flag != 1;
  node.entry_size = key_length_ + (pointers ? 4 : 0);
  node.key_offset = pointers ? 4 : 0;
  const int key_area = length - node_header_size;
  const int capacity = leaf ? header.leaf_key_limit - 1 : key_area / node.entry_size;
  if (h.key_count < 0 || h.key_count > capacity) {
    report(position, "key count " + std::to_string(h.key_count) + " does not fit the node");
    return false;
  }
  if (h.bytes_used != h.key_count * node.entry_size) {
    report(position, "bytes used " + std::to_string(h.bytes_used) + " disagree with key count " +
                         std::to_string(h.key_count));
    return false;
  }
  ++shape_.nodes;
  shape_.keys_held += static_cast<std::uint64_t>(h.key_count);
  shape_.key_room += static_cast<std::uint64_t>(std::max(capacity, 0));
  return true;
}

// A split writes the new node and then its left neighbour, whose right link
// and bound now take in the new node, and enters the new node in the parent
// only after that. A register stopped in between leaves a node that its left
// neighbour links to but the level above does not name, while the neighbour's
// bound is below the parent's key for it. Searches move right into such a
// node, so they still find every key: the walk reports it once as an
// incomplete split and goes on expecting the parent's entries where they are,
// instead of finding every later node of the level out of place. While
// `pending` holds, the nodes walked are the unentered right part of the last
// named node, up to the one whose bound meets that node's key in the parent.
bool MemberChecker::check_level(std::uint32_t leftmost, int depth,
                                std::vector<ParentEntry>& expected, bool& leaves,
                                std::uint32_t& next_leftmost) {
  LevelWalk walk(depth, expected, key_length_);
  walk.leaves = leaves;
  std::uint32_t position = leftmost;
  while (position != 0) {
    CheckedNode node;
    if (!read_node(position, node)) {
      walk.complete = false;
      break;
    }
    position = check_node_on_level(node, walk);
  }
  finish_level(walk);
  leaves = walk.leaves;
  next_leftmost = walk.next_leftmost;
  expected = std::move(walk.children);
  return walk.complete;
}

std::uint32_t MemberChecker::check_node_on_level(const CheckedNode& node, LevelWalk& walk) {
  check_node_kind(node, walk);
  const NodePlace place = place_under_parent(node, walk);
  check_side_links(node, walk);
  check_key_order(node, walk);
  const std::uint8_t* bound =
      node.header.leaf_flag == 1 ? check_leaf_keys_under_high_key(node) : collect_children(node, walk);
  if (bound != nullptr) check_bound(node, bound, place, walk);
  if (node.header.right_link == 0) check_rightmost_bound(node, bound, walk);
  return step_right(node, place, walk);
}

// All nodes of a level are leaves, or none is: the first one says which.
void MemberChecker::check_node_kind(const CheckedNode& node, LevelWalk& walk) {
  const bool leaf = node.header.leaf_flag == 1;
  if (walk.first) walk.leaves = leaf;
  else if (leaf != walk.leaves) report(node.position, "leaf and interior nodes on one level" + walk.level);
}

// The node against the entry of the level above that is next in turn: the
// right part of a split goes without one until the parent names a node again.
NodePlace MemberChecker::place_under_parent(const CheckedNode& node, LevelWalk& walk) {
  const std::uint32_t position = node.position;
  const std::vector<ParentEntry>& expected = walk.expected;
  NodePlace place;
  place.unentered = !walk.pending.empty();
  if (place.unentered && walk.depth > 0 && walk.index < expected.size() && expected[walk.index].child == position) {
    // The parent names this node: the one before it only has too low a bound.
    report_moving(walk.split_node, "bound differs from the parent's key for this node" + walk.level);
    walk.pending.clear();
    place.unentered = false;
  }
  if (place.unentered) {
    report_moving(position,
           "incomplete split: node " + std::to_string(walk.split_node) +
               " links to this node, which has no entry in the level above yet" + walk.level +
               "; searches are unaffected, tvdb rebuild completes it",
           true);
  } else if (walk.depth == 0) {
    if (walk.index > 0) report_moving(position, "the root has a right neighbour");
    else place.parent_key = &walk.root_key;
  } else if (walk.index < expected.size()) {
    if (expected[walk.index].child != position) {
      report_moving(position, "level chain reaches this node where the parent names node " +
                           std::to_string(expected[walk.index].child) + walk.level);
    }
    place.parent_key = &expected[walk.index].key;
  } else {
    report_moving(position, "node has no entry in the level above" + walk.level);
  }
  return place;
}

// A leaf's left link names the leaf before it; interior nodes have no left
// link and at least one entry.
void MemberChecker::check_side_links(const CheckedNode& node, const LevelWalk& walk) {
  const NodeHeader& h = node.header;
  if (h.leaf_flag == 1) {
    if (h.left_link != walk.previous)
      report_moving(node.position, "left link " + std::to_string(h.left_link) + " does not name the leaf " +
                           std::to_string(walk.previous) + " to its left");
  } else {
    if (h.left_link != 0) report(node.position, "interior node with a left link");
    if (h.key_count == 0) report(node.position, "interior node without entries");
  }
}

// Keys ascend within the node and from the bound of the node to its left.
void MemberChecker::check_key_order(const CheckedNode& node, const LevelWalk& walk) {
  const NodeHeader& h = node.header;
  for (int i = 2; i <= h.key_count; ++i)
    if (compare(key(node, i - 1), key(node, i)) >= 0)
      report(node.position, "key " + std::to_string(i) + " does not ascend");
  if (!walk.previous_bound.empty() && h.key_count > 0 && compare(key(node, 1), walk.previous_bound.data()) <= 0)
    report(node.position, "first key does not pass the bound of the node to its left");
}

// A leaf's bound is its high key, which none of its keys passes; its entries
// are counted against the header's entry_count.
const std::uint8_t* MemberChecker::check_leaf_keys_under_high_key(const CheckedNode& node) {
  const NodeHeader& h = node.header;
  const std::uint8_t* bound = high_key(node);
  for (int i = 1; i <= h.key_count; ++i)
    if (compare(key(node, i), bound) > 0)
      report(node.position, "key " + std::to_string(i) + " passes the leaf's high key");
  leaf_entries_ += static_cast<std::uint64_t>(h.key_count);
  return bound;
}

// An interior node's entries are what the level below must hold, in order;
// its bound is its last key (none without entries).
const std::uint8_t* MemberChecker::collect_children(const CheckedNode& node, LevelWalk& walk) {
  const NodeHeader& h = node.header;
  if (h.key_count <= 0) return nullptr;
  for (int i = 1; i <= h.key_count; ++i) {
    ParentEntry entry;
    entry.child = pointer(node, i);
    entry.key.assign(key(node, i), key(node, i) + key_length_);
    walk.children.push_back(std::move(entry));
  }
  return key(node, h.key_count);
}

// Bounds ascend along the level, and each meets the parent's key for its node.
void MemberChecker::check_bound(const CheckedNode& node, const std::uint8_t* bound, const NodePlace& place,
                                LevelWalk& walk) {
  if (!walk.previous_bound.empty() && compare(bound, walk.previous_bound.data()) <= 0)
    report(node.position, "bound does not ascend along the level" + walk.level);
  match_bound_to_parent(node, bound, place, walk);
  walk.previous_bound.assign(bound, bound + key_length_);
}

// A bound below the parent's key, with a right neighbour, starts the
// unentered right part of a split; the part ends at the node whose bound
// meets that key.
void MemberChecker::match_bound_to_parent(const CheckedNode& node, const std::uint8_t* bound,
                                          const NodePlace& place, LevelWalk& walk) {
  if (place.unentered) {
    // The split's right part ends where the parent's key for it does.
    const int against = compare(bound, walk.pending.data());
    if (against > 0) report_moving(node.position, "bound passes the parent's key for the node split" + walk.level);
    if (against >= 0) walk.pending.clear();
  } else if (place.parent_key != nullptr) {
    const int against = compare(bound, place.parent_key->data());
    if (against < 0 && node.header.right_link != 0) {
      walk.pending = *place.parent_key;  // split: its right part follows, not yet entered above
      walk.split_node = node.position;
    } else if (against != 0) {
      report_moving(node.position, "bound differs from the parent's key for this node" + walk.level);
    }
  }
}

void MemberChecker::check_rightmost_bound(const CheckedNode& node, const std::uint8_t* bound,
                                          const LevelWalk& walk) {
  if (bound == nullptr || !all_ff(bound))
    report(node.position, "rightmost bound of the level is not all 0xFF" + walk.level);
}

// The walk moves to the right neighbour; only a node the level above names
// uses up one of its entries.
std::uint32_t MemberChecker::step_right(const CheckedNode& node, const NodePlace& place, LevelWalk& walk) {
  const NodeHeader& h = node.header;
  if (walk.first && h.leaf_flag != 1 && h.key_count > 0) walk.next_leftmost = pointer(node, 1);
  walk.first = false;
  walk.previous = node.position;
  if (!place.unentered) ++walk.index;
  return h.right_link;
}

// At the end of a level read whole: a split still open, or entries of the
// level above that the chain never reached.
void MemberChecker::finish_level(const LevelWalk& walk) {
  if (!walk.complete) return;
  if (!walk.pending.empty())
    report_moving(walk.split_node, "bound differs from the parent's key for this node" + walk.level);
  if (walk.depth > 0 && walk.index < walk.expected.size())
    report_moving(walk.expected[walk.index].child,
                  "parent entries name nodes missing from the level chain" + walk.level);
}

void MemberChecker::run() {
  const FileHeader& header = member_->header_image;
  key_length_ = header.key_length;
  const std::uint32_t root = header.root_node;
  if (root == 0) {
    if (header.entry_count != 0)
      report(0, "empty member counts " + std::to_string(header.entry_count) + " keys");
    return;
  }
  std::vector<ParentEntry> expected;
  std::uint32_t leftmost = root;
  for (int depth = 0; leftmost != 0; ++depth) {
    shape_.levels = depth + 1;
    bool leaves = false;
    std::uint32_t next = 0;
    const bool complete = check_level(leftmost, depth, expected, leaves, next);
    if (leaves) {
      if (complete && header.entry_count != leaf_entries_)
        report_moving(0, "entry count " + std::to_string(header.entry_count) + " differs from the " +
                      std::to_string(leaf_entries_) + " leaf entries");
      return;
    }
    if (next == 0) {
      if (complete) report(leftmost, "interior level without children" );
      return;
    }
    leftmost = next;
  }
}

}  // namespace

int index_check_member(FileNumber number, std::vector<TreeFinding>& findings, TreeShape* shape,
                       TreeCheckOptions options) {
  const std::size_t before = findings.size();
  TreeShape ignored;
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) {
    findings.push_back({0, "member cannot be looked up (status " + std::to_string(io_status) + ")"});
    return 1;
  }
  if (member->header_image.member_number < 0 ||
      member->header_image.member_number > member - control_blocks) {
    findings.push_back({0, "member number does not fit the open set"});
    return 1;
  }
  if (options.online && !options.header_held) {
    // The root and the used area as one register's change left them.
    FileControlBlock* host = host_block(member);
    std::int16_t result = lock_node(0, host);
    if (result == 0) {
      result = file_read_header(host);
      const std::int16_t unlocked = unlock_node(0, host);
      if (result == 0) result = unlocked;
    }
    if (result != 0) {
      findings.push_back({0, "headers cannot be read under the header lock (status " + std::to_string(result) + ")",
                          false, true});
      return 1;
    }
  } else if (options.online || index_is_shared(member)) {
    const std::int16_t result = file_read_header(host_block(member));
    if (result != 0) {
      findings.push_back({0, "headers cannot be read (status " + std::to_string(result) + ")"});
      return 1;
    }
  }
  const std::uint8_t key_type = member->header_image.key_type;
  if ((key_type & 0x0C) != 0 || ((key_type & 0xEF) != 0 && (key_type & 0xEF) != 1)) {
    findings.push_back({0, "key type " + std::to_string(key_type) + " is not handled"});
    return 1;
  }
  if (member_geometry_status(member) != 0) {
    findings.push_back({0, "header sizes cannot be used (status " + std::to_string(io_status) + ")"});
    return 1;
  }
  MemberChecker checker(member, findings, shape != nullptr ? *shape : ignored, options.online);
  checker.run();
  return static_cast<int>(findings.size() - before);
}
