// The node pool: slot choice and stamps, the node header codec, shared-mode
// re-reads and what a failed read or write leaves behind.
#include <gtest/gtest.h>

#include "file/status_codes.h"
#include "index/index_engine.h"
#include "index/node_cache.h"
#include "tests/index/index_fixture.h"

namespace {

class NodePoolTest : public IndexTest {
 protected:
  // An index of three leaves and a root (node length 128, 8-byte keys: 8
  // entries a leaf).
  void fill_three_leaves() {
    make_index("I", 128, {{8, 0, 0}});
    start_layer(4, 1);
    open_index();
    for (std::uint32_t v = 1; v <= 14; ++v) {
      Key key = make_key(v, 8, 0);
      ASSERT_EQ(index_add_key(0, key.data(), v * 10, 0), 0);
    }
  }
};

TEST_F(NodePoolTest, AFreshPoolHandsOutItsSlotsInOrder) {
  ASSERT_NO_FATAL_FAILURE(fill_three_leaves());
  const std::vector<std::uint32_t> leaves = level_on_disk(1, 128);
  ASSERT_EQ(leaves.size(), 3u);
  stop_layer();
  start_layer(4, 1);
  open_index();
  FileControlBlock* member = &control_blocks[0];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(node_get(leaves[static_cast<std::size_t>(i)], member), &node_pool[i]);
    EXPECT_EQ(node_pool[i].buffer_stamp, i + 1);
  }
  // A node already held is found again, not read into another slot.
  EXPECT_EQ(node_get(leaves[0], member), &node_pool[0]);
  EXPECT_EQ(node_get(header_on_disk().root_node, member), &node_pool[3]);
  // The least recently used slot goes next: slot 1.
  EXPECT_EQ(node_get(leaves[2], member), &node_pool[2]);
  EXPECT_EQ(node_pool[1].node_position, leaves[1]);
}

TEST_F(NodePoolTest, AWrappingCounterRenumbersTheStampsInTheirOrder) {
  start_layer(4, 1);
  struct Case {
    std::uint16_t before[4];
    int touched;
    std::uint16_t after[4];
  };
  const Case cases[] = {
      // The smallest stamp 5 becomes 1; the touched slot is one above the rest.
      {{0, 5, 9, 0xFFFF}, 0, {0xFFFC, 1, 5, 0xFFFB}},
      // No room to gain by subtraction: the stamps become their ranks.
      {{1, 7, 7, 0xFFFF}, 0, {5, 2, 2, 4}},
      {{3, 1, 0, 0xFFFF}, 2, {2, 1, 4, 3}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) node_pool[i].buffer_stamp = c.before[i];
    buffer_counter = 0xFFFF;
    node_touch(&node_pool[c.touched]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(node_pool[i].buffer_stamp, c.after[i]) << "slot " << i;
    EXPECT_EQ(buffer_counter, node_pool[c.touched].buffer_stamp);
  }
}

TEST_F(NodePoolTest, NodeHeaderIsLittleEndianAtFixedOffsets) {
  NodeHeader header;
  header.right_link = 0x01020304;
  header.left_link = 0xA0B0C0D0;
  header.key_count = -2;
  header.bytes_used = 0x1234;
  header.leaf_flag = 1;
  header.member_number = -3;
  std::uint8_t image[14];
  encode_node_header(header, image);
  const std::uint8_t expected[14] = {4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 0xFE, 0xFF, 0x34, 0x12, 1, 0xFD};
  EXPECT_EQ(Bytes(image, image + 14), Bytes(expected, expected + 14));
  NodeHeader back;
  decode_node_header(image, back);
  EXPECT_EQ(back.right_link, header.right_link);
  EXPECT_EQ(back.left_link, header.left_link);
  EXPECT_EQ(back.key_count, -2);
  EXPECT_EQ(back.bytes_used, 0x1234);
  EXPECT_EQ(back.member_number, -3);
}

TEST_F(NodePoolTest, DuplicatesCarryTheRecordOffsetInTheKeysLastBytes) {
  make_index("I", 256, {{10, 0, 1}});
  start_layer(3, 2);
  open_index();
  Key key = make_key(77, 10, 0);
  ASSERT_EQ(index_add_key(0, key.data(), 300, 0), 0);
  const std::uint32_t root = header_on_disk().root_node;
  const Bytes node = node_bytes(root, 256);
  // A leaf entry is the 10 key bytes alone, ending in 00 00 01 2C.
  EXPECT_EQ(get_u16(node.data() + 10), 10);
  EXPECT_EQ(Bytes(node.begin() + 14 + 6, node.begin() + 14 + 10), (Bytes{0, 0, 1, 0x2C}));
  EXPECT_EQ(key.back(), 0) << "the caller's key is left as it was";
  // The high key of the new rightmost leaf is all 0xFF, in slot leaf_key_limit.
  const int limit = header_on_disk().leaf_key_limit;
  EXPECT_EQ(Bytes(node.begin() + 14 + (limit - 1) * 10, node.begin() + 14 + limit * 10), Bytes(10, 0xFF));
  EXPECT_EQ(node_entry_record(node_get(root, &control_blocks[0]), 1), 300u);
}

TEST_F(NodePoolTest, SharedModeReadsANodeAgainOnEveryGet) {
  ASSERT_NO_FATAL_FAILURE(fill_three_leaves());
  const std::uint32_t leaf = level_on_disk(1, 128)[0];
  FileControlBlock* member = &control_blocks[0];
  clear_faults();
  ASSERT_NE(node_get(leaf, member), nullptr);
  ASSERT_NE(node_get(leaf, member), nullptr);
  EXPECT_EQ(fault_call_count(FaultOperation::read), 0) << "exclusive: held in the pool";

  stop_layer();
  start_layer(4, 1);
  open_index(0, mode_shared);
  member = &control_blocks[0];
  clear_faults();
  NodeBuffer* first = node_get(leaf, member);
  NodeBuffer* second = node_get(leaf, member);
  EXPECT_EQ(first, second);
  // Each get reads the node from disk: the first twice, to be sure no other
  // program's write of it was under way; the second once, as it agrees with
  // the image the slot holds from the first.
  EXPECT_EQ(fault_call_count(FaultOperation::read), 3);
  // Another program rewrites the node: the read that differs from the held
  // image is not trusted alone, and the new image is what the get gives.
  const std::uint8_t old_byte = second->node_image[node_header_size + 4];
  patch_file(leaf + node_header_size + 4, [](std::uint8_t* p) { p[0] ^= 0x01; });
  clear_faults();
  NodeBuffer* third = node_get(leaf, member);
  ASSERT_EQ(third, second);
  EXPECT_EQ(third->node_image[node_header_size + 4], old_byte ^ 0x01);
  EXPECT_EQ(fault_call_count(FaultOperation::read), 2) << "one that differs, then one that agrees with it";
  // After a write the slot answers for no node.
  ASSERT_EQ(node_write(second, second->key_count), 0);
  EXPECT_EQ(second->file_number, -1);
  EXPECT_EQ(second->node_position, 0xFFFFFFFFu);
}

TEST_F(NodePoolTest, AFailedReadOrWriteLeavesNoNodeBehind) {
  ASSERT_NO_FATAL_FAILURE(fill_three_leaves());
  const std::vector<std::uint32_t> leaves = level_on_disk(1, 128);
  stop_layer();
  start_layer(3, 1);
  open_index();
  FileControlBlock* member = &control_blocks[0];
  inject_fault(FaultOperation::read, 1);
  EXPECT_EQ(node_get(leaves[0], member), nullptr);
  EXPECT_NE(io_status, 0);
  for (int i = 0; i < node_buffer_count; ++i) EXPECT_NE(node_pool[i].node_position, leaves[0]);
  NodeBuffer* slot = node_get(leaves[0], member);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->key_count, 4);

  // A change whose write fails is given up: the slot no longer answers for
  // the node, so the next use reads the node as the file holds it (an undo
  // must be able to do that) instead of ending the program.
  inject_fault(FaultOperation::write, 1);
  EXPECT_NE(node_write(slot, 3), 0);
  for (int i = 0; i < node_buffer_count; ++i) {
    EXPECT_NE(node_pool[i].node_position, leaves[0]);
    EXPECT_EQ(node_pool[i].buffer_state, buffer_clean);
  }
  NodeBuffer* again = node_get(leaves[0], member);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->key_count, 4);
}

}  // namespace
