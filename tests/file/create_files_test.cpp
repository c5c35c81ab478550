/*
 * Checks the creation of data and index files by reading the finished files back as bytes. Headers
 * are 64 bytes each, one for a data file and one per member for an index, and zeros fill the rest
 * up to the first record slot or node. Sizes and limits derived from the geometry are checked
 * field by field, then whole images are compared, and last the images for emptied files are held
 * against newly created ones. The creating functions return an empty string on success and a
 * non-empty one on refusal.
 */
#include <gtest/gtest.h>

#include <functional>

#include "file/create_files.h"
#include "file/file_header.h"
#include "file/header_geometry.h"
#include "tests/support/test_support.h"

namespace {

// Decodes the header at a byte offset, 64 * k for member k; the bytes must reach at least 64 past
// it.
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
  // The file ends where the first slot begins, at a multiple of the record length: 2 * 100 here, 2
  // * 64 = 128 below, and 22 * 6 = 132 for the 6-byte records of E.DAT. last_used_byte is the byte
  // before, 199.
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
  // The fourth argument permits replacing the existing file, which the call before was refused.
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
    // Only the host, member 0, holds a count, and it counts the members besides itself: 2 for
    // three headers.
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
  // A branch entry takes four bytes more than the key here, 18. The 14 bytes at the front of a
  // node leave 498, so 498 / 18 gives 27 slots, and the byte limit again leaves the last one out:
  // 26 * 18 = 468.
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
  // A key may have 1 to 64 bytes, so 65 and 0 both fail; a 64-byte key is accepted in the 512-byte
  // nodes of the test above.
  EXPECT_NE(create_index_file(dir.file("B"), {512, 0, 0, {{65, 0, 0}}}), "");
  EXPECT_NE(create_index_file(dir.file("C"), {512, 0, 0, {{0, 0, 0}}}), "");
  EXPECT_NE(create_index_file(dir.file("D"), {512, 0, 0, {{8, 2, 0}}}), "");
  EXPECT_NE(create_index_file(dir.file("E"), {512, 0, 0, {}}), "");
  // A refusal leaves no file behind.
  EXPECT_FALSE(file_exists(dir.file("A")));
}

// The bytes every created file has had, header fields and padding alike: the
// programs and the tests that compare databases byte for byte rely on them.
// Each image is its non-zero front in hex; the rest of the file is zeros.
TEST(CreateFiles, EachFileIsByteForByteWhatItHasAlwaysBeen) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> create;
    std::size_t size;
    const char* front;
  };
  const std::vector<Case> cases = {
      {"D.DAT", [](const std::string& path) { return create_data_file(path, {100, 1000, 1}); }, 200,
       "610000006400e8030100000000000000000000000000000000000000c7000000"
       "c7"},
      {"E.DAT", [](const std::string& path) { return create_data_file(path, {6, 0, 0x8001}); }, 132,
       "6100000006000000018000000000000000000000000000000000000083000000"
       "83"},
      {"I.IDX",
       [](const std::string& path) {
         return create_index_file(path, {512, 2048, 1, {{10, 0, 0}, {14, 1, 1}, {64, 0x10, 0}}});
       },
       512,
       "61000002000000080100010000000000000000000000000000000000ff010000"
       "ff0100000000000000000000000000000000dc01dc01230023000a0002000000"
       "61000002000000080100010000000000000101000000000000000000ff010000"
       "ff0100000000000000000000000000000000dc01d40123001b000e0000000100"
       "61000002000000080100010000000000001000000000000000000000ff010000"
       "ff010000000000000000000000000000000098019801070007004000000002"},
      {"M.IDX",
       [](const std::string& path) {
         return create_index_file(path, {512, 0, 0, std::vector<IndexMemberGeometry>(9, {8, 0, 0})});
       },
       1024,
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e00129002900080008000000"
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e00129002900080000000100"
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e00129002900080000000200"
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e00129002900080000000300"
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e00129002900080000000400"
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e00129002900080000000500"
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e00129002900080000000600"
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e00129002900080000000700"
       "61000002000000000000010000000000000000000000000000000000ff030000"
       "ff0300000000000000000000000000000000e001e001290029000800000008"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.create(dir.file(c.name)), "");
    // Starts as zeros, so only the front needs writing: two hex digits a byte, 66 digits for the
    // first 33 bytes of D.DAT, and the other 167 stay 0.
    Bytes expected(c.size, 0);
    const std::string front = c.front;
    for (std::size_t i = 0; i * 2 < front.size(); ++i)
      expected[i] = static_cast<std::uint8_t>(std::stoi(front.substr(i * 2, 2), nullptr, 16));
    EXPECT_EQ(read_file_bytes(dir.file(c.name)), expected);
  }
}

// An index file emptied for a rebuild keeps every field of its old headers
// but those of an empty file, which are the ones a new file has.
TEST(CreateFiles, AnEmptiedIndexImageIsTheNewFileOfTheSameHeaders) {
  TempDir dir;
  const IndexFileGeometry geometry{512, 2048, 1, {{10, 0, 0}, {14, 1, 1}}};
  ASSERT_EQ(create_index_file(dir.file("I.IDX"), geometry), "");
  const Bytes created = read_file_bytes(dir.file("I.IDX"));
  std::vector<FileHeader> used = {header_at(created, 0), header_at(created, 64)};
  for (FileHeader& header : used) {
    // Fills in what a used index would hold; each value set in this loop must be gone from the
    // emptied image, or it would differ from the new file.
    header.update_flag = 1;
    header.entry_count = 500;
    header.root_node = 4096;
    header.deleted_chain_head = 1024;
    header.last_used_byte = 8191;
    header.physical_end = 16383;
  }
  // The position in the list decides, not the old header: the second header must come out as
  // member 1 with a count of 0.
  used[1].member_count = 3;
  used[1].member_number = 7;
  EXPECT_EQ(empty_index_file_image(used), created);
  used[0].serial_counter = 77;  // not a field of an empty file: kept
  EXPECT_EQ(header_at(empty_index_file_image(used), 0).serial_counter, 77u);
  // The lambda makes the expected bytes through the file system. It uses EXPECT because ASSERT
  // returns from the function without a value, which a lambda returning Bytes cannot do.
  EXPECT_EQ(empty_data_file_image(empty_data_header({100, 1000, 1})), [&] {
    EXPECT_EQ(create_data_file(dir.file("D.DAT"), {100, 1000, 1}), "");
    return read_file_bytes(dir.file("D.DAT"));
  }());
}

}  // namespace
