// A register stopped between the writes of a split leaves a node that its
// left neighbour links to but the level above does not name yet. Searches
// still find every key through the right link; the structure check names the
// node once as an incomplete split and checks the rest of the level against
// the parent's entries as they stand, so a real fault further right still
// shows, and nothing else does.
#include <gtest/gtest.h>

#include <functional>

#include "index/index_engine.h"
#include "tests/index/index_fixture.h"

namespace {


class IncompleteSplitTest : public IndexTest {
 public:
  void build(std::uint32_t keys) {
    make_index("S", small_node, {{small_key, 0, 0}});
    start_layer(4, 1);
    open_index();
    for (std::uint32_t v = 1; v <= keys; ++v) {
      Key key = make_key(v * 10, small_key, 0);
      ASSERT_EQ(index_add_key(0, key.data(), v * 10, 0), 0);
    }
    stop_layer();
    count = keys;
  }
  void reopen() {
    start_layer(4, 1);
    open_index();
  }

  // Takes the parent's entry for the node at `entry` (1-based) back out, as
  // before the split that made its right neighbour was passed up: the entry
  // goes, and the next entry (the neighbour's) points to the node again.
  void unpost(std::uint32_t parent, int entry) {
    patch_file(parent, [entry](std::uint8_t* node) {
      NodeHeader h;
      decode_node_header(node, h);
      const int size = small_key + 4;
      std::uint8_t* area = node + node_header_size;
      const std::uint32_t child = get_u32(area + (entry - 1) * size);
      for (int i = entry * size; i < h.bytes_used; ++i) area[i - size] = area[i];
      h.key_count = static_cast<std::int16_t>(h.key_count - 1);
      h.bytes_used = static_cast<std::uint16_t>(h.bytes_used - size);
      put_u32(area + (entry - 1) * size, child);
      encode_node_header(h, node);
    });
  }
  std::uint32_t child_of(std::uint32_t parent, int entry) {
    return get_u32(node_bytes(parent, small_node).data() + node_header_size + (entry - 1) * (small_key + 4));
  }

  void expect_every_key_found() {
    for (std::uint32_t v = 1; v <= count; ++v) {
      Key key = make_key(v * 10, small_key, 0);
      EXPECT_EQ(index_find_equal(0, key.data()), v * 10) << v;
    }
  }

  std::uint32_t count = 0;
};

struct SplitCase {
  const char* name;
  std::uint32_t keys;
  int height;
  // Makes the state on disk; returns the node that is left without a parent's entry.
  std::function<std::uint32_t(IncompleteSplitTest&)> interrupt;
};

TEST_F(IncompleteSplitTest, OneFindingSearchesFindEveryKeyAndARealFaultStillShows) {
  const std::vector<SplitCase> cases = {
      {"a leaf split not entered in its parent", 60, 3,
       [](IncompleteSplitTest& t) {
         const std::uint32_t parent = t.level_on_disk(1, small_node)[1];
         const std::uint32_t left = t.child_of(parent, 2);
         const std::uint32_t right = t.child_of(parent, 3);
         EXPECT_EQ(t.node_on_disk(left).right_link, right);
         t.unpost(parent, 2);
         return right;
       }},
      {"an interior split not entered in the root", 60, 3,
       [](IncompleteSplitTest& t) {
         const std::uint32_t root = t.header_on_disk(0).root_node;
         const std::uint32_t right = t.child_of(root, 2);
         t.unpost(root, 1);
         return right;
       }},
      {"a root split without its new root", 12, 2,
       [](IncompleteSplitTest& t) {
         const std::vector<std::uint32_t> leaves = t.level_on_disk(1, small_node);
         EXPECT_EQ(leaves.size(), 2u);
         Bytes bytes = read_file_bytes(t.path);
         FileHeader header;
         decode_file_header(bytes.data(), header);
         header.root_node = leaves[0];
         encode_file_header(header, bytes.data());
         write_file_bytes(t.path, bytes);
         return leaves[1];
       }},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    build(c.keys);
    ASSERT_EQ(height_on_disk(small_node), c.height);
    const std::uint32_t orphan = c.interrupt(*this);
    reopen();
    std::vector<TreeFinding> findings;
    index_check_member(0, findings);
    ASSERT_EQ(findings.size(), 1u) << check_member(0);
    EXPECT_EQ(findings[0].node_position, orphan);
    EXPECT_TRUE(findings[0].searches_unaffected);
    EXPECT_NE(findings[0].message.find("incomplete split"), std::string::npos) << findings[0].message;
    EXPECT_NE(findings[0].message.find("tvdb rebuild"), std::string::npos) << findings[0].message;
    expect_every_key_found();

    // A real fault in the last node of the same level is still found, and it
    // is the only other finding.
    stop_layer();
    const std::vector<std::uint32_t> level = level_on_disk(height_on_disk(small_node) - 1, small_node);
    ASSERT_FALSE(level.empty());
    const std::uint32_t last = level.back();
    patch_file(last, [](std::uint8_t* node) {
      std::uint8_t* first = node + node_header_size + 4;  // leaves without duplicates carry pointers
      for (int i = 0; i < small_key; ++i) first[i] = 0xFE;
    });
    reopen();
    findings.clear();
    index_check_member(0, findings);
    ASSERT_EQ(findings.size(), 2u) << check_member(0);
    EXPECT_TRUE(findings[0].searches_unaffected);
    EXPECT_EQ(findings[1].node_position, last);
    EXPECT_FALSE(findings[1].searches_unaffected);
  }
}

// A parent entry whose node's bound is merely too low is no split: the node
// the parent names next follows at once, and only the bound is reported.
TEST_F(IncompleteSplitTest, ATooLowBoundBeforeTheNamedNeighbourIsNoSplit) {
  build(60);
  const std::uint32_t parent = level_on_disk(1, small_node)[1];
  const std::uint32_t left = child_of(parent, 2);
  patch_file(parent, [](std::uint8_t* node) {
    std::uint8_t* second_key = node + node_header_size + (small_key + 4) + 4;
    second_key[small_key - 1] = static_cast<std::uint8_t>(second_key[small_key - 1] + 1);
  });
  reopen();
  std::vector<TreeFinding> findings;
  index_check_member(0, findings);
  ASSERT_EQ(findings.size(), 1u) << check_member(0);
  EXPECT_EQ(findings[0].node_position, left);
  EXPECT_FALSE(findings[0].searches_unaffected);
  EXPECT_NE(findings[0].message.find("bound differs"), std::string::npos);
}

}  // namespace
