#include <gtest/gtest.h>

#include "file/file_header.h"
#include "file/header_geometry.h"
#include "tests/support/test_support.h"
#include "tools/dbfiles/create_files.h"

namespace {

FileHeader header_at(const Bytes& bytes, std::size_t offset) {
  FileHeader header;
  decode_file_header(bytes.data() + offset, header);
  return header;
}

TEST(CreateFiles, DataFileHoldsHeaderUpToFirstSlot) {
  TempDir dir;
  const std::string path = dir.file("D.DAT");
  ASSERT_EQ(create_data_file(path, {100, 1000, 1}), "");
  Bytes bytes = read_file_bytes(path);
  ASSERT_EQ(bytes.size(), 200u);
  FileHeader header = header_at(bytes, 0);
  EXPECT_EQ(header.format_word, 97);
  EXPECT_EQ(header.record_length, 100);
  EXPECT_EQ(header.extension_size, 1000);
  EXPECT_EQ(header.file_mode, 1);
  EXPECT_EQ(header.file_type, 0);
  EXPECT_EQ(header.last_used_byte, 199);
  EXPECT_EQ(header.physical_end, 199u);
  EXPECT_EQ(header.deleted_chain_head, 0u);
  EXPECT_EQ(header.member_count, 0);
  for (std::size_t i = 64; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;

  EXPECT_NE(create_data_file(path, {100, 1000, 1}), "") << "existing file replaced";
  EXPECT_EQ(create_data_file(path, {64, 0, 0}, true), "");
  EXPECT_EQ(read_file_bytes(path).size(), 128u);
  EXPECT_NE(create_data_file(dir.file("X.DAT"), {0, 0, 0}), "");
}

TEST(CreateFiles, IndexFileNodesStartOnANodeBoundaryAfterTheHeaders) {
  TempDir dir;
  const std::string path = dir.file("I.IDX");
  IndexFileGeometry geometry{512, 2048, 1, {{10, 0, 0}, {14, 1, 1}, {64, 0, 0}}};
  ASSERT_EQ(create_index_file(path, geometry), "");
  Bytes bytes = read_file_bytes(path);
  ASSERT_EQ(bytes.size(), 512u);
  for (int k = 0; k < 3; ++k) {
    FileHeader header = header_at(bytes, 64 * k);
    SCOPED_TRACE(k);
    EXPECT_EQ(header.format_word, 97);
    EXPECT_EQ(header.node_length, 512);
    EXPECT_EQ(header.file_type, 1);
    EXPECT_EQ(header.member_number, k);
    EXPECT_EQ(header.member_count, k == 0 ? 2 : 0);
    EXPECT_EQ(header.last_used_byte, 511);
    EXPECT_EQ(header.root_node, 0u);
    EXPECT_EQ(check_index_member_geometry(512, header), 0);
  }
  FileHeader dup = header_at(bytes, 64);
  EXPECT_EQ(dup.key_length, 14);
  EXPECT_EQ(dup.duplicate_flag, 1);
  EXPECT_EQ(dup.key_type, 1);
  // Leaf entries of 14 bytes: 35 slots, the last for the high key.
  EXPECT_EQ(dup.leaf_key_limit, 35);
  EXPECT_EQ(dup.leaf_byte_limit, 34 * 14);
  EXPECT_EQ(dup.branch_key_limit, 27);
  EXPECT_EQ(dup.branch_byte_limit, 26 * 18);

  // 9 headers (576 bytes) push the first node of 512-byte nodes to 1024.
  IndexFileGeometry many{512, 0, 0, std::vector<IndexMemberGeometry>(9, {8, 0, 0})};
  ASSERT_EQ(create_index_file(dir.file("M.IDX"), many), "");
  EXPECT_EQ(header_at(read_file_bytes(dir.file("M.IDX")), 0).last_used_byte, 1023);
}

TEST(CreateFiles, RefusesGeometryTheEngineCannotUse) {
  TempDir dir;
  // 64-byte keys in 140-byte nodes leave no room for two leaf slots.
  EXPECT_NE(create_index_file(dir.file("A"), {140, 0, 0, {{64, 0, 0}}}), "");
  EXPECT_NE(create_index_file(dir.file("B"), {512, 0, 0, {{65, 0, 0}}}), "");
  EXPECT_NE(create_index_file(dir.file("C"), {512, 0, 0, {{0, 0, 0}}}), "");
  EXPECT_NE(create_index_file(dir.file("D"), {512, 0, 0, {{8, 2, 0}}}), "");
  EXPECT_NE(create_index_file(dir.file("E"), {512, 0, 0, {}}), "");
  EXPECT_FALSE(file_exists(dir.file("A")));
}

}  // namespace
