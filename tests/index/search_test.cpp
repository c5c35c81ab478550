// Searches and walks at the edges the model test does not aim at: positions
// left by a miss, crossing leaves, empty leaves, the end of a walk, and the
// backward step when the leaf links disagree.
#include <gtest/gtest.h>

#include "file/status_codes.h"
#include "index/index_engine.h"
#include "tests/index/index_fixture.h"

namespace {


class SearchTest : public IndexTest {
 protected:
  // Keys 10, 20, ... 10 * count, record offset = value.
  void open_tens(int count, std::uint16_t mode = 0) {
    make_index("I", small_node, {{small_key, 0, 0}});
    start_layer(4, 1);
    open_index(0, mode);
    for (int v = 1; v <= count; ++v) {
      Key key = make_key(static_cast<std::uint32_t>(10 * v), small_key, 0);
      ASSERT_EQ(index_add_key(0, key.data(), static_cast<RecordOffset>(10 * v), 0), 0);
    }
  }
  Key k(std::uint32_t value) const { return make_key(value, small_key, 0); }
  std::uint8_t out[small_key] = {};
};

TEST_F(SearchTest, KeyTypeOneComparesFromTheLastByte) {
  make_index("I", small_node, {{4, 1, 0}});
  start_layer(4, 1);
  open_index();
  Key high = {0x00, 0x01, 0x00, 0x00};
  Key low = {0x01, 0x00, 0x00, 0x00};
  ASSERT_EQ(index_add_key(0, high.data(), 2, 0), 0);
  ASSERT_EQ(index_add_key(0, low.data(), 1, 0), 0);
  std::uint8_t key[4];
  EXPECT_EQ(index_first_key(0, key), 1u);
  EXPECT_EQ(Key(key, key + 4), low);
  EXPECT_EQ(index_next_key(0, key), 2u);
}

TEST_F(SearchTest, AMissLeavesThePositionWhereTheTargetWouldStand) {
  ASSERT_NO_FATAL_FAILURE(open_tens(3));  // one leaf: 10 20 30
  Key target = k(15);
  EXPECT_EQ(index_find_equal(0, target.data()), 0u);
  EXPECT_EQ(io_status, 0);
  EXPECT_EQ(control_blocks[0].current_index_entry, 2);  // on 20
  EXPECT_EQ(index_previous_key(0, out), 10u);
  ASSERT_EQ(index_find_equal(0, target.data()), 0u);
  EXPECT_EQ(index_next_key(0, out), 30u) << "the entry after the one the position names";
  target = k(35);
  EXPECT_EQ(index_find_equal(0, target.data()), 0u);
  EXPECT_EQ(control_blocks[0].current_index_entry, 4);  // key_count + 1
  EXPECT_EQ(index_previous_key(0, out), 30u);
}

TEST_F(SearchTest, GreaterCrossesToTheRightNeighbourAndAtMostGivesTheTargetBack) {
  ASSERT_NO_FATAL_FAILURE(open_tens(9));  // leaves 10-40 and 50-90
  Key target = k(40);
  EXPECT_EQ(index_find_greater(0, target.data(), out), 50u);
  EXPECT_EQ(Key(out, out + small_key), k(50));
  target = k(45);
  EXPECT_EQ(index_find_greater(0, target.data(), out), 50u);
  EXPECT_EQ(index_find_less(0, target.data(), out), 40u);
  target = k(50);
  EXPECT_EQ(index_find_less(0, target.data(), out), 40u);
  EXPECT_EQ(index_find_at_most(0, target.data(), out), 50u);
  EXPECT_EQ(Key(out, out + small_key), target);
  target = k(5);
  EXPECT_EQ(index_find_less(0, target.data(), out), 0u);
  EXPECT_EQ(out[0], 0);
  target = k(95);
  EXPECT_EQ(index_find_at_least(0, target.data(), out), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(control_blocks[0].current_node, 0u);
  EXPECT_EQ(index_find_at_most(0, target.data(), out), 90u);
}

TEST_F(SearchTest, TheEndOfAWalkStaysTheEnd) {
  ASSERT_NO_FATAL_FAILURE(open_tens(2));
  EXPECT_EQ(index_last_key(0, out), 20u);
  for (int i = 0; i < 3; ++i) {
    out[0] = 1;
    EXPECT_EQ(index_next_key(0, out), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(io_status, 0);
  }
  EXPECT_EQ(index_previous_key(0, out), 0u) << "no position after the end";
}

// In a shared file the first and the last key read the header first; when
// that read fails they end as on an empty member (no key, no position), with
// the read's status, so a later step cannot go on from a stale position.
TEST_F(SearchTest, FirstAndLastEndWithoutAPositionWhenTheHeaderCannotBeRead) {
  ASSERT_NO_FATAL_FAILURE(open_tens(9, mode_shared));
  using Step = RecordOffset (*)(FileNumber, std::uint8_t*);
  for (Step step : {Step{index_first_key}, Step{index_last_key}}) {
    Key target = k(50);
    ASSERT_EQ(index_find_equal(0, target.data()), 50u);
    ASSERT_NE(control_blocks[0].current_node, 0u);
    out[0] = 7;
    clear_faults();
    inject_fault(FaultOperation::read, 1);
    EXPECT_EQ(step(0, out), 0u);
    EXPECT_NE(io_status, 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(control_blocks[0].current_node, 0u);
    EXPECT_EQ(control_blocks[0].current_index_entry, 0);
    clear_faults();
    EXPECT_EQ(index_next_key(0, out), 0u);
    EXPECT_EQ(io_status, 0);
  }
}

TEST_F(SearchTest, EmptyLeavesAreSteppedOver) {
  ASSERT_NO_FATAL_FAILURE(open_tens(21));  // leaves of 4, 4, 4, 4 and 5 keys
  const std::vector<std::uint32_t> leaves = level_on_disk(1, small_node);
  ASSERT_EQ(leaves.size(), 5u);
  // Empty the first two leaves and the fourth.
  for (std::uint32_t v : {10, 20, 30, 40, 50, 60, 70, 80, 130, 140, 150, 160}) {
    Key key = k(v);
    ASSERT_EQ(index_delete_key(0, key.data(), v), 0);
  }
  ASSERT_EQ(node_on_disk(leaves[0]).key_count, 0);
  ASSERT_EQ(node_on_disk(leaves[3]).key_count, 0);
  EXPECT_EQ(index_first_key(0, out), 90u);
  std::vector<RecordOffset> walk;
  for (RecordOffset r = index_first_key(0, out); r != 0; r = index_next_key(0, out)) walk.push_back(r);
  EXPECT_EQ(walk, (std::vector<RecordOffset>{90, 100, 110, 120, 170, 180, 190, 200, 210}));
  walk.clear();
  for (RecordOffset r = index_last_key(0, out); r != 0; r = index_previous_key(0, out)) walk.push_back(r);
  EXPECT_EQ(walk, (std::vector<RecordOffset>{210, 200, 190, 180, 170, 120, 110, 100, 90}));
  // At-least passes an empty leaf on to its right neighbour; exact ends there.
  Key target = k(135);
  EXPECT_EQ(index_find_at_least(0, target.data(), out), 170u);
  EXPECT_EQ(index_find_equal(0, target.data()), 0u);
  EXPECT_EQ(index_find_less(0, target.data(), out), 120u);
  // All leaves empty: the member reads as empty.
  for (std::uint32_t v : {90, 100, 110, 120, 170, 180, 190, 200, 210}) {
    Key key = k(v);
    ASSERT_EQ(index_delete_key(0, key.data(), v), 0);
  }
  EXPECT_EQ(index_first_key(0, out), 0u);
  EXPECT_EQ(index_last_key(0, out), 0u);
  EXPECT_EQ(io_status, 0);
  EXPECT_EQ(check_member(0), "");
}

// Another register's split between its writes: the new node N is written
// and X points to it, but the old right neighbour B still names X as its
// left. Stepping back from B sees X point elsewhere, retries, and gives up
// with 34; once B is relinked the step goes through.
TEST_F(SearchTest, PreviousRetriesWhileTheLeafLinksDisagree) {
  ASSERT_NO_FATAL_FAILURE(open_tens(9));
  stop_layer();
  start_layer(4, 1);
  open_index(0, mode_shared);
  const std::vector<std::uint32_t> leaves = level_on_disk(1, small_node);
  ASSERT_EQ(leaves.size(), 2u);
  const std::uint32_t x = leaves[0];
  const std::uint32_t b = leaves[1];
  // Fake the half-done split: X's right link names a node in between.
  const std::uint32_t n = static_cast<std::uint32_t>(header_on_disk().last_used_byte + 1);
  Bytes file = read_file_bytes(path);
  file.resize(n + small_node);
  std::copy(file.begin() + x, file.begin() + x + small_node, file.begin() + n);
  put_u32(file.data() + x, n);       // X.right = N
  put_u32(file.data() + n, b);       // N.right = B
  put_u32(file.data() + n + 4, x);   // N.left = X
  put_u16(file.data() + n + 8, 0);   // N empty
  put_u16(file.data() + n + 10, 0);
  const Key n_high = k(45);          // N's bound lies between X's and B's keys
  std::copy(n_high.begin(), n_high.end(), file.begin() + n + 14 + 8 * 12 + 4);
  FileHeader header;
  decode_file_header(file.data(), header);
  header.last_used_byte = static_cast<std::int32_t>(n + small_node - 1);
  header.physical_end = static_cast<std::uint32_t>(header.last_used_byte);
  encode_file_header(header, file.data());
  write_file_bytes(path, file);

  Key target = k(50);
  ASSERT_EQ(index_find_equal(0, target.data()), 50u);
  clear_faults();
  EXPECT_EQ(index_previous_key(0, out), 0u);
  EXPECT_EQ(io_status, status::leaf_links_broken);
  EXPECT_EQ(fault_call_count(FaultOperation::read), 23)
      << "the first try and ten retries, two nodes each; a node read again agrees with the "
         "image its slot holds, so only X's first read is doubled";

  patch_file(b + 4, [n](std::uint8_t* p) { put_u32(p, n); });  // the split completes
  ASSERT_EQ(index_find_equal(0, target.data()), 50u);
  EXPECT_EQ(index_previous_key(0, out), 40u) << "the empty N is stepped over";
  EXPECT_EQ(io_status, 0);
}

}  // namespace
