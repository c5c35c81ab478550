// Insertion and deletion at the node level: split points, new roots, links
// after splits, the statuses of both operations, and the depth limit.
#include <gtest/gtest.h>


#include "file/status_codes.h"
#include "index/engine_locks.h"
#include "index/index_engine.h"
#include "tests/index/index_fixture.h"

namespace {


// The tests build a one-member index, add and delete single keys through the engine, and compare
// the statuses and the nodes read back from disk with results worked out by hand. open_small makes
// the file, starts the layer and opens file 0, so it has to run before add or remove. Those two
// turn an integer into a key of type 0 and pass back the engine's status, while leaf_key and
// high_key cut keys out of the raw bytes of a node. Because the looks go to the file and not to
// the engine's buffers, they also show that a change has been written.
class InsertDeleteTest : public IndexTest {
 protected:
  // Every call starts the layer again, so a test that calls this in a loop ends each round with
  // stop_layer.
  void open_small(std::uint8_t duplicates = 0, int buffers = 4, std::uint16_t mode = 0) {
    make_index("I", small_node, {{small_key, 0, duplicates}});
    start_layer(buffers, 1);
    open_index(0, mode);
  }
  std::int16_t add(std::uint32_t value, RecordOffset record, std::int16_t split_mode = 0) {
    Key key = make_key(value, small_key, 0);
    return index_add_key(0, key.data(), record, split_mode);
  }
  std::int16_t remove(std::uint32_t value, RecordOffset record) {
    Key key = make_key(value, small_key, 0);
    return index_delete_key(0, key.data(), record);
  }
  Key leaf_key(std::uint32_t position, int entry) const {
    const Bytes node = node_bytes(position, small_node);
    // Entries follow the 14-byte node header, each a 4-byte offset and then the 8-byte key. Entry
    // numbers start at 1: entry 2 begins at 14 + 12 = 26 and its key fills bytes 30 to 37. The
    // position must be that of a whole node in the file, since node_bytes returns nothing for one
    // past its end.
    const std::size_t at = 14 + static_cast<std::size_t>(entry - 1) * 12 + 4;
    return Key(node.begin() + static_cast<long>(at), node.begin() + static_cast<long>(at + small_key));
  }
  // The high key lies in the key part of the ninth slot, bytes 114 to 121, however many entries
  // are in use.
  Key high_key(std::uint32_t position) const { return leaf_key(position, 9); }
};

TEST_F(InsertDeleteTest, TheFirstKeyMakesALeafRootUnderAnAllFFHighKey) {
  open_small();
  ASSERT_EQ(add(5, 50), 0);
  const FileHeader header = header_on_disk();
  ASSERT_NE(header.root_node, 0u);
  EXPECT_EQ(header.entry_count, 1u);
  EXPECT_EQ(header.root_node % small_node, 0u);
  const NodeHeader root = node_on_disk(header.root_node);
  EXPECT_EQ(root.leaf_flag, 1);
  EXPECT_EQ(root.key_count, 1);
  // bytes_used counts the entries without the node header, so one entry gives 12.
  EXPECT_EQ(root.bytes_used, 12);
  EXPECT_EQ(root.right_link, 0u);
  EXPECT_EQ(root.left_link, 0u);
  // No key sorts above all 0xFF, so the last leaf of the level can take any key too large for the
  // leaves before it.
  EXPECT_EQ(high_key(header.root_node), Key(small_key, 0xFF));
  EXPECT_EQ(engine_locks_held(), 0);
}

TEST_F(InsertDeleteTest, SplitModesKeepFourSevenOrTwoOfNineEntries) {
  const struct {
    std::int16_t mode;
    int kept;
  } cases[] = {{0, 4}, {1, 7}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("split mode " + std::to_string(c.mode));
    open_small();
    // Eight keys fit, so only the ninth addition splits. In mode 1 the old leaf keeps 1 to 7 and
    // has 7 as its high key, while 8 and 9 move to the new leaf.
    for (std::uint32_t v = 1; v <= 9; ++v) ASSERT_EQ(add(v, v * 10, c.mode), 0);
    const std::uint32_t root = header_on_disk().root_node;
    const NodeHeader top = node_on_disk(root);
    ASSERT_EQ(top.leaf_flag, 0);
    ASSERT_EQ(top.key_count, 2);
    EXPECT_EQ(top.left_link, 0u);
    const Bytes r = node_bytes(root, small_node);
    // An interior entry has the child's position where a leaf entry has the record offset: entry 1
    // starts at byte 14, entry 2 at 26.
    const std::uint32_t left = get_u32(r.data() + 14);
    const std::uint32_t right = get_u32(r.data() + 14 + 12);
    // The root's entries: (left leaf, separator) and (new leaf, all 0xFF).
    EXPECT_EQ(Key(r.begin() + 18, r.begin() + 26), make_key(static_cast<std::uint32_t>(c.kept), small_key, 0));
    EXPECT_EQ(Key(r.begin() + 30, r.begin() + 38), Key(small_key, 0xFF));
    const NodeHeader x = node_on_disk(left);
    const NodeHeader n = node_on_disk(right);
    EXPECT_EQ(x.key_count, c.kept);
    EXPECT_EQ(n.key_count, 9 - c.kept);
    EXPECT_EQ(x.right_link, right);
    EXPECT_EQ(n.left_link, left);
    EXPECT_EQ(high_key(left), make_key(static_cast<std::uint32_t>(c.kept), small_key, 0));
    EXPECT_EQ(high_key(right), Key(small_key, 0xFF));
    EXPECT_EQ(leaf_key(right, 1), make_key(static_cast<std::uint32_t>(c.kept + 1), small_key, 0));
    EXPECT_EQ(header_on_disk().entry_count, 9u);
    EXPECT_EQ(check_member(0), "");
    stop_layer();
  }
}

TEST_F(InsertDeleteTest, ALeafSplitRelinksTheOldRightNeighbour) {
  open_small();
  for (std::uint32_t v = 10; v <= 90; v += 10) ASSERT_EQ(add(v, v), 0);   // two leaves: 10-40, 50-90
  for (std::uint32_t v = 11; v <= 14; ++v) ASSERT_EQ(add(v, v), 0);       // left leaf full (8)
  std::vector<std::uint32_t> leaves = level_on_disk(1, small_node);
  ASSERT_EQ(leaves.size(), 2u);
  // The leaf holds 10 to 14, 20, 30 and 40. As 15 is below its high key 40, it goes there as the
  // ninth entry, and the new leaf comes between the two old ones.
  ASSERT_EQ(add(15, 15), 0);  // splits the left leaf
  const std::vector<std::uint32_t> after = level_on_disk(1, small_node);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], leaves[0]);
  EXPECT_EQ(after[2], leaves[1]);
  // This leaf is neither half of the split, but its left link named the old leaf and must now name
  // the new one.
  EXPECT_EQ(node_on_disk(after[2]).left_link, after[1]);
  EXPECT_EQ(node_on_disk(after[1]).left_link, after[0]);
  EXPECT_EQ(node_on_disk(after[0]).left_link, 0u);
  EXPECT_EQ(node_on_disk(header_on_disk().root_node).key_count, 3);
  EXPECT_EQ(check_member(0), "");
}

TEST_F(InsertDeleteTest, AThreeSlotPoolServesSplitsUpToANewRoot) {
  open_small(0, 3);
  // Descending keys split leaves that have right neighbours, and their
  // parents, until the tree is three levels high.
  for (std::uint32_t v = 400; v >= 1; --v) ASSERT_EQ(add(v, v), 0) << v;
  EXPECT_GE(height_on_disk(small_node), 3);
  EXPECT_EQ(check_member(0), "");
  std::uint8_t out[small_key];
  std::uint32_t count = 0;
  // Record offsets equal the key values, so the walk must return 1, 2, 3 and so on; a lost,
  // doubled or misplaced entry breaks the match with count.
  for (RecordOffset r = index_first_key(0, out); r != 0; r = index_next_key(0, out)) EXPECT_EQ(r, ++count);
  EXPECT_EQ(count, 400u);
}

TEST_F(InsertDeleteTest, AnExistingKeyIsRefusedAndTheLeafLeftAsItWas) {
  open_small();
  for (std::uint32_t v = 1; v <= 5; ++v) ASSERT_EQ(add(v, v), 0);
  const std::uint32_t root = header_on_disk().root_node;
  // The whole file is kept, so the comparison covers the header's entry count as well as the leaf.
  const Bytes before = read_file_bytes(path);
  EXPECT_EQ(add(3, 99), status::duplicate_key);
  EXPECT_EQ(io_status, status::duplicate_key);
  EXPECT_EQ(read_file_bytes(path), before);
  EXPECT_EQ(engine_locks_held(), 0);
  EXPECT_EQ(node_on_disk(root).key_count, 5);
}

TEST_F(InsertDeleteTest, DuplicatesAcceptTheSameKeyForAnotherRecordOnly) {
  open_small(1);
  ASSERT_EQ(add(7, 300), 0);
  EXPECT_EQ(add(7, 301), 0);
  EXPECT_EQ(add(7, 300), status::duplicate_key);
  // Deleting key 7 for record 300 removes that entry only.
  EXPECT_EQ(remove(7, 300), 0);
  std::uint8_t out[small_key];
  EXPECT_EQ(index_first_key(0, out), 301u);
  EXPECT_EQ(get_u32_be(out + 4), 301u);
  EXPECT_EQ(index_next_key(0, out), 0u);
  // The record is part of the stored key here, so a record that is gone means a missing key.
  // Without duplicates, a present key with the wrong record gives key_other_record instead.
  EXPECT_EQ(remove(7, 300), status::key_not_found);
}

TEST_F(InsertDeleteTest, DeletionStatusesAndWhatDeletionLeavesBehind) {
  open_small();
  EXPECT_EQ(remove(1, 1), status::key_not_found) << "empty member";
  ASSERT_EQ(add(1, 10), 0);
  const std::uint32_t root = header_on_disk().root_node;
  EXPECT_EQ(remove(1, 11), status::key_other_record);
  EXPECT_EQ(remove(2, 10), status::key_not_found);
  EXPECT_EQ(engine_locks_held(), 0);
  ASSERT_EQ(remove(1, 10), 0);
  // The emptied leaf stays as the root, and the additions further down fill it again.
  EXPECT_EQ(header_on_disk().root_node, root);
  EXPECT_EQ(header_on_disk().entry_count, 0u);
  // Set to 1 first, so that the 0 expected below must have been written by index_first_key.
  std::uint8_t out[small_key] = {1};
  EXPECT_EQ(index_first_key(0, out), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(io_status, 0);

  // The high key of a leaf stays when its largest key goes, and keys up to
  // it come back into the same leaf.
  for (std::uint32_t v = 1; v <= 9; ++v) ASSERT_EQ(add(v, v), 0);
  const std::uint32_t left = level_on_disk(1, small_node)[0];
  ASSERT_EQ(remove(4, 4), 0);
  // The leaf still covers keys up to 4. With a high key lowered to 3, the 4 added next would
  // belong to the right neighbour.
  EXPECT_EQ(high_key(left), make_key(4, small_key, 0));
  EXPECT_EQ(node_on_disk(left).key_count, 3);
  ASSERT_EQ(add(4, 44), 0);
  EXPECT_EQ(node_on_disk(left).key_count, 4);
  // Removing entry 2 of 4 closes the gap.
  ASSERT_EQ(remove(2, 2), 0);
  EXPECT_EQ(leaf_key(left, 2), make_key(3, small_key, 0));
  EXPECT_EQ(leaf_key(left, 3), make_key(4, small_key, 0));
  EXPECT_EQ(node_on_disk(left).bytes_used, 36);
  EXPECT_EQ(check_member(0), "");
}

TEST_F(InsertDeleteTest, RefusedRequests) {
  open_small();
  EXPECT_EQ(add(1, 0), status::zero_record_offset);
  EXPECT_EQ(add(1, 1, 0), 0);
  Key key = make_key(1, small_key, 0);
  // Number 7 has no open file, while 99 is no valid file number at all; the two get different
  // statuses.
  EXPECT_EQ(index_add_key(7, key.data(), 1, 0), status::file_not_open);
  EXPECT_EQ(index_add_key(99, key.data(), 1, 0), status::bad_file_number);
  stop_layer();
  start_layer(4, 1);
  open_index(0, mode_read_only);
  EXPECT_EQ(add(2, 2), status::read_only_file);
  EXPECT_EQ(remove(1, 1), status::read_only_file);
  std::uint8_t out[small_key];
  EXPECT_EQ(index_first_key(0, out), 1u);
}

// Nodes of two entries: every ascending insertion splits every level, so
// the tree grows by one level per key until the path is too deep.
TEST_F(InsertDeleteTest, NineInteriorLevelsAcceptNoFurtherKey) {
  // An entry takes 4 + 64 = 68 bytes, and 14 + 3 * 68 = 218 fits in 220. That makes three slots,
  // one of them for the high key, which leaves room for two entries.
  make_index("I", 220, {{64, 0, 0}});
  start_layer(4, 2);
  open_index();
  const auto fill = [] {
    for (std::uint32_t v = 1; v <= 40; ++v) {
      Key key = make_key(v, 64, 0);
      if (index_add_key(0, key.data(), v, 0) != 0) return;
    }
  };
  // The statement runs in a child process, and the pattern is matched against its standard error
  // only, so dup2 sends standard output there too. Exit code 3 means that fill came back, after an
  // error status or all 40 keys; code 0 with the message shows that the engine itself ended the
  // process.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fill();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "ISAM fatal error #240\\.");
}

}  // namespace
