// A started file layer over a fresh directory with index files made by the
// file tool, keys built from integers, and direct looks at nodes on disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file/control_block.h"
#include "file/create_files.h"
#include "file/file_header.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "index/check_tree.h"
#include "index/node_format.h"
#include "platform/fault_injection.h"
#include "tests/support/test_support.h"

using Key = std::vector<std::uint8_t>;

// Node length 128 with 8-byte keys: entries of 12 bytes, 9 slots, so a leaf
// keeps 8 entries and splits at the ninth, and a few dozen keys make a tree
// of several levels.
constexpr std::uint16_t small_node = 128;
constexpr int small_key = 8;

// The value in the key's leading bytes so that the member's key order is the
// order of the values: big-endian for key type 0, little-endian for key type
// 1 (compared from the last byte). Bytes beyond the value stay 0; with
// duplicates the last 4 bytes are left for the record offset.
inline Key make_key(std::uint32_t value, int key_length, std::uint8_t key_type) {
  Key key(static_cast<std::size_t>(key_length), 0);
  for (int i = 0; i < 4 && i < key_length; ++i) {
    const int shift = key_type == 1 ? 8 * i : 8 * (3 - i);
    key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
  }
  return key;
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_faults(); }
  void TearDown() override {
    clear_faults();
    stop_layer();
  }

 public:
  void start_layer(int buffers = 8, int sectors = 4) {
    ASSERT_EQ(file_layer_init(static_cast<std::int16_t>(buffers), 10,
                              static_cast<std::int16_t>(sectors)), 0);
  }
  void stop_layer() {
    if (control_blocks == nullptr) return;
    for (int n = 0; n < file_count; ++n)
      if (control_blocks[n].block_state != block_free && control_blocks[n].header_image.member_number == 0)
        // Cleanup: a test may leave a file it damaged.
        static_cast<void>(file_close(static_cast<FileNumber>(n)));
    file_layer_release();
  }

  std::string make_index(const std::string& name, std::uint16_t node_length,
                         std::vector<IndexMemberGeometry> members, std::uint16_t extension = 0) {
    path = dir.file(name);
    IndexFileGeometry geometry{node_length, extension == 0 ? node_length : extension, 0, members};
    EXPECT_EQ(create_index_file(path, geometry, true), "");
    return path;
  }
  void open_index(FileNumber number = 0, std::uint16_t mode = 0) {
    ASSERT_EQ(file_open(number, path.c_str(), mode), 0);
  }

  // The node at position as it is on disk.
  NodeHeader node_on_disk(std::uint32_t position) const {
    Bytes bytes = read_file_bytes(path);
    NodeHeader header;
    if (bytes.size() >= position + 14) decode_node_header(bytes.data() + position, header);
    return header;
  }
  Bytes node_bytes(std::uint32_t position, std::uint16_t node_length) const {
    Bytes bytes = read_file_bytes(path);
    if (bytes.size() < position + node_length) return {};
    return Bytes(bytes.begin() + position, bytes.begin() + position + node_length);
  }
  FileHeader header_on_disk(int member = 0) const {
    Bytes bytes = read_file_bytes(path);
    FileHeader header;
    decode_file_header(bytes.data() + 64 * member, header);
    return header;
  }
  template <typename Change>
  void patch_file(std::uint32_t position, Change change) {
    Bytes bytes = read_file_bytes(path);
    change(bytes.data() + position);
    write_file_bytes(path, bytes);
  }

  // Positions of the nodes of one level, left to right, read from disk; level
  // 0 is the root's, the last level the leaves'.
  std::vector<std::uint32_t> level_on_disk(int level, std::uint16_t node_length) const {
    std::uint32_t position = header_on_disk(0).root_node;
    for (int i = 0; i < level && position != 0; ++i) {
      const Bytes node = node_bytes(position, node_length);
      if (node.empty() || node[12] == 1) return {};
      position = get_u32(node.data() + 14);
    }
    std::vector<std::uint32_t> nodes;
    for (int guard = 0; position != 0 && guard < 100000; ++guard) {
      nodes.push_back(position);
      position = node_on_disk(position).right_link;
    }
    return nodes;
  }
  int height_on_disk(std::uint16_t node_length) const {
    int levels = 0;
    for (std::uint32_t position = header_on_disk(0).root_node; position != 0; ++levels) {
      const Bytes node = node_bytes(position, node_length);
      if (node.empty() || node[12] == 1) return levels + 1;
      position = get_u32(node.data() + 14);
    }
    return levels;
  }

  // Findings of the structure check, one per line, for failure messages.
  static std::string check_member(FileNumber member) {
    std::vector<TreeFinding> findings;
    index_check_member(member, findings);
    std::string text;
    for (const TreeFinding& f : findings) text += std::to_string(f.node_position) + ": " + f.message + "\n";
    return text;
  }

  TempDir dir;
  std::string path;
};
