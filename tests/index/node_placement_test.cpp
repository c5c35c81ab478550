// Index files made by other programs need not start their nodes on a
// multiple of the node length: nodes may follow the headers at once. The
// engine must accept any placement in which every node lies a whole number of
// node lengths before the end of the used area.
#include <gtest/gtest.h>

#include "file/status_codes.h"
#include "index/check_tree.h"
#include "index/index_engine.h"
#include "tests/index/index_fixture.h"

namespace {

constexpr std::uint16_t node_length = 128;
constexpr int key_length = 8;

class NodePlacementTest : public IndexTest {
 protected:
  // One member whose nodes start right behind its 64-byte header.
  void make_unaligned_index() {
    make_index("U", node_length, {{key_length, 0, 0}});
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
    Key key = make_key(v * 7 % 1000, key_length, 0);
    ASSERT_EQ(index_add_key(0, key.data(), v, 0), 0) << v;
  }
  EXPECT_GE(height_on_disk(node_length), 3);
  for (std::uint32_t position : level_on_disk(height_on_disk(node_length) - 1, node_length))
    EXPECT_EQ(position % node_length, 64u) << position;
  for (std::uint32_t v = 1; v <= count; ++v) {
    Key key = make_key(v * 7 % 1000, key_length, 0);
    EXPECT_EQ(index_find_equal(0, key.data()), v);
  }
  EXPECT_EQ(check_member(0), "");

  // A link off the file's node grid is still refused.
  const std::uint32_t root = header_on_disk(0).root_node;
  patch_file(root, [](std::uint8_t* node) { put_u32(node, 128); });
  Key key = make_key(7, key_length, 0);
  EXPECT_EQ(index_find_equal(0, key.data()), 0u);
  EXPECT_EQ(io_status, status::bad_node_link);
}

}  // namespace
