// Index files made by other programs need not start their nodes on a
// multiple of the node length: nodes may follow the headers at once. The
// engine must accept any placement in which every node lies a whole number of
// node lengths before the end of the used area.
#include <gtest/gtest.h>

#include <chrono>

#include "file/region_locks.h"
#include "file/status_codes.h"
#include "index/check_tree.h"
#include "index/index_engine.h"
#include "platform/os_files.h"
#include "tests/index/index_fixture.h"
#ifndef _WIN32
#include "tests/platform/child_process.h"
#endif

namespace {


class NodePlacementTest : public IndexTest {
 protected:
  // One member whose nodes start right behind its 64-byte header.
  void make_unaligned_index(std::uint16_t length = small_node) {
    make_index("U", length, {{small_key, 0, 0}});
    Bytes bytes = read_file_bytes(path);
    bytes.resize(64);
    put_i32(bytes.data() + 28, 63);  // last_used_byte
    put_u32(bytes.data() + 32, 63);  // physical_end
    write_file_bytes(path, bytes);
  }
};

TEST_F(NodePlacementTest, NodesRightBehindTheHeadersAreUsedAndFound) {
  make_unaligned_index();
  start_layer(4, 1);
  open_index(0, mode_shared);
  constexpr std::uint32_t count = 300;
  for (std::uint32_t v = 1; v <= count; ++v) {
    Key key = make_key(v * 7 % 1000, small_key, 0);
    ASSERT_EQ(index_add_key(0, key.data(), v, 0), 0) << v;
  }
  EXPECT_GE(height_on_disk(small_node), 3);
  for (std::uint32_t position : level_on_disk(height_on_disk(small_node) - 1, small_node))
    EXPECT_EQ(position % small_node, 64u) << position;
  for (std::uint32_t v = 1; v <= count; ++v) {
    Key key = make_key(v * 7 % 1000, small_key, 0);
    EXPECT_EQ(index_find_equal(0, key.data()), v);
  }
  EXPECT_EQ(check_member(0), "");

  // A link off the file's node grid is still refused. (Opened afresh: a
  // search keeps using the root image it proved while no node is added.)
  const std::uint32_t root = header_on_disk(0).root_node;
  stop_layer();
  patch_file(root, [](std::uint8_t* node) { put_u32(node, 128); });
  start_layer(4, 1);
  open_index(0, mode_shared);
  Key key = make_key(7, small_key, 0);
  EXPECT_EQ(index_find_equal(0, key.data()), 0u);
  EXPECT_EQ(io_status, status::bad_node_link);
}

#ifndef _WIN32  // the other register is a forked child
// With 512-byte nodes the first node, at 64, locks the header's byte. A split
// of that leaf takes the header lock (for the new node's space) while it holds
// the leaf; the header's unlock must leave the leaf locked until the split is
// written and passed up. Another process holds the parent, so the splitting
// register waits for it with the leaf written, and probes the leaf's byte then.
TEST_F(NodePlacementTest, SplitOfTheNodeSharingTheHeadersByteKeepsItLocked) {
  constexpr std::uint16_t long_node = 512;
  make_unaligned_index(long_node);
  start_layer(4, 4);
  open_index(0, mode_shared);
  // Ascending keys until the first leaf (at 64) has split under a new root.
  std::uint32_t v = 100000;
  while (height_on_disk(long_node) < 2) {
    Key key = make_key(v, small_key, 0);
    ASSERT_EQ(index_add_key(0, key.data(), v, 0), 0) << v;
    ++v;
  }
  const std::uint32_t leaf = 64;
  const std::uint32_t right = node_on_disk(leaf).right_link;
  const std::uint32_t root = header_on_disk(0).root_node;
  ASSERT_EQ(lock_position(0, leaf, long_node), lock_position(0, 0, long_node));
  ASSERT_NE(lock_position(0, root, long_node), lock_position(0, right, long_node));

  const std::string index_path = path;
  SteppedChild other([&](const std::function<void()>& wait_for_step, const std::function<void(char)>& answer) {
    const int handle = os_file_open(index_path.c_str(), ShareMode::shared);
    const std::uint32_t root_byte = lock_position(0, root, long_node);
    if (handle < 0 || os_lock_byte(handle, root_byte) != 0) {
      answer('e');
      return;
    }
    answer('h');
    wait_for_step();
    // The leaf's new right link on disk: it is written, its split not passed up.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char seen = 't';
    while (std::chrono::steady_clock::now() < limit) {
      NodeHeader header;
      const Bytes bytes = read_file_bytes(index_path);
      if (bytes.size() < leaf + 14) continue;
      decode_node_header(bytes.data() + leaf, header);
      if (header.right_link == right) continue;
      const std::uint32_t leaf_byte = lock_position(0, leaf, long_node);
      if (os_lock_byte(handle, leaf_byte) == 0) {
        static_cast<void>(os_unlock_byte(handle, leaf_byte));  // a probe: the byte was free
        seen = 'x';  // exposed mid-split
      } else {
        seen = 'k';
      }
      break;
    }
    static_cast<void>(os_unlock_byte(handle, root_byte));  // the watcher ends next, and its locks with it
    answer(seen);
  });
  ASSERT_EQ(other.answer(), 'h');
  other.go();
  // Smaller keys all go to the first leaf until it splits.
  std::uint32_t small = 1;
  while (node_on_disk(leaf).right_link == right) {
    ASSERT_LT(small, 1000u);
    Key key = make_key(small, small_key, 0);
    ASSERT_EQ(index_add_key(0, key.data(), small, 0), 0) << small;
    ++small;
  }
  EXPECT_EQ(other.answer(), 'k') << "another register could enter the leaf mid-split";
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(region_lock_holds(0), 0);
  for (std::uint32_t s = 1; s < small; ++s) {
    Key key = make_key(s, small_key, 0);
    EXPECT_EQ(index_find_equal(0, key.data()), s);
  }
  EXPECT_EQ(check_member(0), "");
}

#endif  // !_WIN32

}  // namespace
