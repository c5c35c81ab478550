// Shared finds and the nodes above the leaves: a find uses the copy of an
// upper node an earlier find proved, without reading the node again, while no
// node has been added to the file. Two registers share one index file here (file 0
// finds, file 1 changes the tree), both in this process.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "file/handle_economy.h"
#include "file/status_codes.h"
#include "index/index_engine.h"
#include "index/upper_images.h"
#include "tests/index/index_fixture.h"

namespace {

constexpr FileNumber finder = 0;
constexpr FileNumber changer = 1;

class UpperLevelsTest : public IndexTest {
 protected:
  void open_two_registers(std::uint8_t duplicates = 0) {
    make_index("I", small_node, {{small_key, 0, duplicates}});
    start_layer(64, 1);
    open_index(finder, mode_shared);
    open_index(changer, mode_shared);
  }
  void add(std::uint32_t value) {
    Key key = make_key(value, small_key, 0);
    ASSERT_EQ(index_add_key(changer, key.data(), offset_of(value), 0), 0) << value;
    model[value] = offset_of(value);
  }
  static RecordOffset offset_of(std::uint32_t value) { return value * 3 + 1; }

  // Every key of the model found by the finder, every gap between them
  // missed, and an at-least find of each gap gives the key above it.
  void expect_finder_agrees(const std::string& when) {
    std::uint8_t out[small_key] = {};
    for (const auto& [value, offset] : model) {
      Key key = make_key(value, small_key, 0);
      EXPECT_EQ(index_find_equal(finder, key.data()), offset) << when << ": key " << value;
      Key gap = make_key(value - 1, small_key, 0);
      if (model.count(value - 1) != 0) continue;
      EXPECT_EQ(index_find_equal(finder, gap.data()), 0u) << when << ": gap " << value - 1;
      EXPECT_EQ(io_status, 0) << when;
      EXPECT_EQ(index_find_at_least(finder, gap.data(), out), offset) << when << ": at least " << value - 1;
    }
  }

  // The race a search cannot see: the finder proved its upper images after
  // another register's last new node was counted in the header, and before
  // that register wrote the parents of the split. Returns how many of the
  // images so vouched for differ from the node on disk.
  int vouch_for_finders_images() {
    const std::int64_t used_area = header_on_disk(0).last_used_byte;
    int stale = 0;
    for (int i = 0; upper_images != nullptr && i < upper_image_count; ++i) {
      UpperImage& copy = upper_images[i];
      if (copy.open_serial == 0 || copy.node.file_number != finder) continue;
      copy.used_area = used_area;
      const NodeBuffer& node = copy.node;
      if (node_bytes(node.node_position, small_node) != Bytes(node.node_image, node.node_image + small_node))
        ++stale;
    }
    return stale;
  }

  std::map<std::uint32_t, RecordOffset> model;
};

TEST_F(UpperLevelsTest, AFindReadsTheUpperLevelsAgainOnlyAfterANodeIsAdded) {
  ASSERT_NO_FATAL_FAILURE(open_two_registers());
  for (std::uint32_t v = 10; v <= 600; v += 10) ASSERT_NO_FATAL_FAILURE(add(v));
  ASSERT_GE(height_on_disk(small_node), 3);
  ASSERT_NO_FATAL_FAILURE(expect_finder_agrees("first finds"));

  // Every upper node is copied and every leaf pooled now: a find reads the
  // headers, and the leaf once (it agrees with the image the slot holds); the
  // root and the middle level not at all.
  Key key = make_key(300, small_key, 0);
  clear_faults();
  EXPECT_EQ(index_find_equal(finder, key.data()), offset_of(300));
  EXPECT_EQ(fault_call_count(FaultOperation::read), 2);

  // A key in the middle of a leaf that is full: a split, a new node.
  const std::int32_t used = header_on_disk(0).last_used_byte;
  for (std::uint32_t v = 301; header_on_disk(0).last_used_byte == used; ++v) ASSERT_NO_FATAL_FAILURE(add(v));
  clear_faults();
  EXPECT_EQ(index_find_equal(finder, key.data()), offset_of(300));
  EXPECT_GE(fault_call_count(FaultOperation::read), 4) << "the headers, the root, the middle level, the leaf";
  clear_faults();
  EXPECT_EQ(index_find_equal(finder, key.data()), offset_of(300));
  EXPECT_EQ(fault_call_count(FaultOperation::read), 2);
  EXPECT_NO_FATAL_FAILURE(expect_finder_agrees("after the split"));
}

// Each round the changer splits nodes on every level, and the finder's images
// from before are vouched for as if proven in the race: the finds must give
// what the tree on disk holds, by moving right from where the old images lead.
TEST_F(UpperLevelsTest, ImagesOlderThanAnotherRegistersSplitsStillFindEveryKey) {
  struct Growth {
    const char* name;
    std::uint32_t (*value)(int round, int i);
  };
  const Growth growths[] = {
      {"appended at the right end", [](int round, int i) { return 1000u + 40u * round + 2u * i; }},
      {"spread between the keys",
       [](int round, int i) { return 10u * static_cast<std::uint32_t>(i * 7 % 40) + 1u + round; }},
  };
  for (const Growth& growth : growths) {
    SCOPED_TRACE(growth.name);
    stop_layer();
    model.clear();
    ASSERT_NO_FATAL_FAILURE(open_two_registers());
    for (std::uint32_t v = 10; v <= 400; v += 10) ASSERT_NO_FATAL_FAILURE(add(v));
    ASSERT_NO_FATAL_FAILURE(expect_finder_agrees("before"));
    int stale = 0;
    for (int round = 0; round < 6; ++round) {
      const int height = height_on_disk(small_node);
      for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(add(growth.value(round, i)));
      if (height_on_disk(small_node) > height) SCOPED_TRACE("the root split");
      stale += vouch_for_finders_images();
      ASSERT_NO_FATAL_FAILURE(expect_finder_agrees("round " + std::to_string(round)));
    }
    EXPECT_GT(stale, 0) << "no old image was used: the fixture does not show the race";
    EXPECT_EQ(check_member(changer), "");
  }
}

// A copy belongs to one open of one file: another file of the same shape and
// the same used area, opened under the same number, is read for itself.
TEST_F(UpperLevelsTest, CopiesOfOneFileAreNotTakenForTheNextFileOpenedUnderItsNumber) {
  ASSERT_NO_FATAL_FAILURE(open_two_registers());
  for (std::uint32_t v = 10; v <= 600; v += 10) ASSERT_NO_FATAL_FAILURE(add(v));
  ASSERT_NO_FATAL_FAILURE(expect_finder_agrees("the first file"));
  const std::int32_t used = header_on_disk(0).last_used_byte;
  ASSERT_EQ(file_close(finder), 0);
  ASSERT_EQ(file_close(changer), 0);

  // The same insertions with keys above all the first file's: the same nodes
  // at the same places, holding other keys.
  model.clear();
  make_index("J", small_node, {{small_key, 0, 0}});
  open_index(finder, mode_shared);
  open_index(changer, mode_shared);
  for (std::uint32_t v = 10; v <= 600; v += 10) ASSERT_NO_FATAL_FAILURE(add(100000 + v));
  ASSERT_EQ(header_on_disk(0).last_used_byte, used) << "the fixture needs the same used area";
  EXPECT_NO_FATAL_FAILURE(expect_finder_agrees("the second file"));
}

// The handle is reopened by name when the file grows (so that the system
// records the new length), and the name may lead to other bytes by then, as
// after a rebuild put its new file in place: copies of the old bytes are not
// used after such a reopen. (File 0 keeps its handle, so the finder is file 1.)
TEST_F(UpperLevelsTest, CopiesAreNotUsedAfterTheHandleIsReopenedByName) {
  constexpr FileNumber other_finder = 1;
  constexpr FileNumber other_changer = 0;
  make_index("I", small_node, {{small_key, 0, 0}});
  start_layer(64, 1);
  open_index(other_changer, mode_shared);
  open_index(other_finder, mode_shared);
  for (std::uint32_t v = 10; v <= 600; v += 10) {
    Key key = make_key(v, small_key, 0);
    ASSERT_EQ(index_add_key(other_changer, key.data(), offset_of(v), 0), 0) << v;
  }
  for (std::uint32_t v = 10; v <= 600; v += 10) {
    Key key = make_key(v, small_key, 0);
    ASSERT_EQ(index_find_equal(other_finder, key.data()), offset_of(v)) << v;
  }
  const std::string first = path;
  const std::int32_t used = header_on_disk(0).last_used_byte;

  // A file of the same shape and used area holding other keys, made apart.
  make_index("J", small_node, {{small_key, 0, 0}});
  open_index(2, mode_shared);
  for (std::uint32_t v = 10; v <= 600; v += 10) {
    Key key = make_key(100000 + v, small_key, 0);
    ASSERT_EQ(index_add_key(2, key.data(), offset_of(100000 + v), 0), 0) << v;
  }
  ASSERT_EQ(file_close(2), 0);
  ASSERT_EQ(header_on_disk(0).last_used_byte, used) << "the fixture needs the same used area";
  write_file_bytes(first, read_file_bytes(path));
  path = first;

  ASSERT_EQ(reopen_file(&control_blocks[other_finder]), 0);
  for (std::uint32_t v = 10; v <= 600; v += 10) {
    Key key = make_key(100000 + v, small_key, 0);
    EXPECT_EQ(index_find_equal(other_finder, key.data()), offset_of(100000 + v)) << v;
    EXPECT_EQ(io_status, 0) << v;
  }
}

// Leaves are read for every find: damage that another program leaves in a
// leaf below copied upper levels is met as a fresh open meets it.
TEST_F(UpperLevelsTest, ALeafDamagedBelowCopiedUpperLevelsIsSeen) {
  ASSERT_NO_FATAL_FAILURE(open_two_registers());
  for (std::uint32_t v = 10; v <= 600; v += 10) ASSERT_NO_FATAL_FAILURE(add(v));
  ASSERT_NO_FATAL_FAILURE(expect_finder_agrees("first finds"));
  const std::vector<std::uint32_t> leaves = level_on_disk(height_on_disk(small_node) - 1, small_node);
  ASSERT_GE(leaves.size(), 4u);
  const std::uint32_t leaf = leaves[2];
  const NodeHeader header = node_on_disk(leaf);
  ASSERT_GT(header.key_count, 0);
  // The leaf's first key, read from disk.
  const Bytes node = node_bytes(leaf, small_node);
  const Key first(node.begin() + node_header_size + 4, node.begin() + node_header_size + 4 + small_key);
  patch_file(leaf + 8, [](std::uint8_t* p) { put_u16(p, 50); });  // key count beyond the node

  EXPECT_EQ(index_find_equal(finder, first.data()), 0u);
  const std::int16_t with_copies = io_status;
  stop_layer();
  start_layer(64, 1);
  open_index(finder, mode_shared);
  EXPECT_EQ(index_find_equal(finder, first.data()), 0u);
  EXPECT_EQ(with_copies, io_status);
  EXPECT_EQ(with_copies, status::bad_node);
}

}  // namespace
