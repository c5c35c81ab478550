// A started file layer over a fresh directory, with helpers to create files
// and to look at or patch their headers on disk.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "file/control_block.h"
#include "file/create_files.h"
#include "file/file_header.h"
#include "file/file_table.h"
#include "platform/fault_injection.h"
#include "tests/support/test_support.h"

// Each test starts with a layer of 3 node buffers, a table of 50 files (numbers 0 to 49) and nodes
// of at most 4 * 128 = 512 bytes, and ends with its files closed and the layer released.
class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    ASSERT_EQ(file_layer_init(3, 50, 4), 0);
  }
  void TearDown() override {
    // Faults still pending from the test would fail the closes below. Members are passed over,
    // since file_close refuses them and closing the host frees their blocks.
    clear_faults();
    for (int n = 0; n < file_count; ++n) {
      if (control_blocks[n].block_state != block_free && control_blocks[n].header_image.member_number == 0)
        // Cleanup: a test may leave a file it damaged.
        static_cast<void>(file_close(static_cast<FileNumber>(n)));
    }
    file_layer_release();
  }

  std::string data_file(const std::string& name, std::uint16_t record_length = 100,
                        std::uint16_t extension_size = 1000, std::uint16_t mode = 0) {
    const std::string path = dir.file(name);
    EXPECT_EQ(create_data_file(path, {record_length, extension_size, mode}), "");
    return path;
  }
  // The members argument counts the host too, and member k gets a key of 8 + k bytes, so the key
  // length shows which header was read.
  std::string index_file(const std::string& name, int members = 2, std::uint16_t node_length = 512,
                         std::uint16_t mode = 0) {
    const std::string path = dir.file(name);
    IndexFileGeometry geometry{node_length, 2048, mode, {}};
    for (int k = 0; k < members; ++k) geometry.members.push_back({static_cast<std::int16_t>(8 + k), 0, 0});
    EXPECT_EQ(create_index_file(path, geometry), "");
    return path;
  }

  static FileHeader header_in_file(const std::string& path, int member = 0) {
    Bytes bytes = read_file_bytes(path);
    FileHeader header;
    // A file too short for that header gives a default FileHeader.
    if (bytes.size() >= static_cast<std::size_t>(64 * (member + 1))) decode_file_header(bytes.data() + 64 * member, header);
    return header;
  }
  // Changes the file alone; a block already open keeps its old header until it is read again.
  template <typename Change>
  static void patch_header(const std::string& path, int member, Change change) {
    Bytes bytes = read_file_bytes(path);
    FileHeader header;
    decode_file_header(bytes.data() + 64 * member, header);
    change(header);
    encode_file_header(header, bytes.data() + 64 * member);
    write_file_bytes(path, bytes);
  }

  TempDir dir;
};
