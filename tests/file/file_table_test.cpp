/*
 * Drives the file layer through starting, opening, closing, rereading headers and looking files
 * up, and reads the outcome straight from its global tables. control_blocks, node_pool, io_status
 * and the handle and use counters carry over from call to call, so the steps within a test depend
 * on their order. An index takes one block per header, host first, and its members work through
 * the host's handle. When handles run short, the file with the lowest use stamp becomes virtual
 * and is reopened by its next lookup, so the later tests set the stamps by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "file/handle_economy.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "tests/file/file_fixture.h"

namespace {

// Uses plain TEST, because the fixture would already have started the layer and a second start is
// refused.
TEST(FileLayerInit, RefusesBadCountsAndASecondStart) {
  // The arguments are node buffers, files, and the node length in units of 128 bytes. Two buffers
  // are too few and three are enough; zero units or a negative file count is refused too.
  EXPECT_EQ(file_layer_init(2, 10, 4), status::bad_layer_counts);
  EXPECT_EQ(file_layer_init(3, 10, 0), status::bad_layer_counts);
  EXPECT_EQ(file_layer_init(3, -1, 1), status::bad_layer_counts);
  EXPECT_EQ(io_status, status::bad_layer_counts);
  EXPECT_EQ(lookup_file(0), nullptr);
  EXPECT_EQ(io_status, status::layer_not_started);

  // A layer with no files does start, as the refusal of a second start shows, yet a lookup still
  // answers layer_not_started rather than bad_file_number.
  ASSERT_EQ(file_layer_init(3, 0, 1), 0);
  EXPECT_EQ(file_layer_init(3, 0, 1), status::layer_already_started);
  for (FileNumber n : {0, 1, -1}) {
    EXPECT_EQ(lookup_file(n), nullptr);
    EXPECT_EQ(io_status, status::layer_not_started);
  }
  file_layer_release();

  ASSERT_EQ(file_layer_init(4, 5, 2), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(node_pool[i].file_number, -1);
    EXPECT_EQ(node_pool[i].buffer_state, buffer_clean);
    // The images lie in one run of memory, 2 * 128 + 68 = 324 bytes apart, so slot 3 starts 972
    // bytes after slot 0; the keys begin behind a node's first 14 bytes.
    EXPECT_EQ(node_pool[i].node_image, node_pool[0].node_image + i * (2 * 128 + 68));
    EXPECT_EQ(node_pool[i].key_area, node_pool[i].node_image + 14);
  }
  EXPECT_EQ(control_blocks[4].block_state, block_free);
  // Five files have numbers 0 to 4: 5 is outside the table, while 2 is inside but not open, and
  // the status tells the two apart.
  EXPECT_EQ(lookup_file(5), nullptr);
  EXPECT_EQ(io_status, status::bad_file_number);
  EXPECT_EQ(lookup_file(2), nullptr);
  EXPECT_EQ(io_status, status::file_not_open);
  file_layer_release();
}

using FileTableTest = FileLayerTest;

struct HeaderCase {
  const char* what;
  bool index;  // patch the two-member index file rather than the data file
  int member;
  std::function<void(FileHeader&)> change;
  std::int16_t expected;
};

// Each row damages one header of a valid file; where two checks fail, the
// earlier one gives the status.
TEST_F(FileTableTest, HeaderChecksInTheirOrder) {
  // The rows with two faults fix the order 13, 40, 43, 45, 15, 23, 14, 53, and 52 before 56. The
  // size rows follow from a 512-byte node with 14 bytes in front: member 0 has 8-byte keys and
  // 12-byte leaf entries, so 498 / 12 gives 41 slots. The last is for the high key, so a
  // leaf_byte_limit of 41 * 12 = 492 fails, and so does 11, less than one entry. A
  // branch_byte_limit of 499 exceeds the 498 bytes there are.
  const HeaderCase cases[] = {
      {"file_type 3", false, 0, [](FileHeader& h) { h.file_type = 3; }, 13},
      {"file_type -1", false, 0, [](FileHeader& h) { h.file_type = -1; }, 13},
      {"file_type and node_length", false, 0, [](FileHeader& h) { h.file_type = 5; h.node_length = 513; }, 13},
      {"node_length 513", false, 0, [](FileHeader& h) { h.node_length = 513; }, 40},
      {"node_length before format", true, 0, [](FileHeader& h) { h.node_length = 1024; h.format_word = 1; }, 40},
      {"format_word 96", false, 0, [](FileHeader& h) { h.format_word = 96; }, 43},
      {"format before key_length", false, 0, [](FileHeader& h) { h.format_word = 0; h.key_length = 65; }, 43},
      {"key_length 65", true, 0, [](FileHeader& h) { h.key_length = 65; }, 45},
      {"key_length before update mark", false, 0, [](FileHeader& h) { h.key_length = 65; h.update_flag = 0x63; }, 45},
      {"update mark", false, 0, [](FileHeader& h) { h.update_flag = 0x63; }, 15},
      {"update mark before members", false, 0, [](FileHeader& h) { h.update_flag = 0x63; h.member_count = 40; }, 15},
      {"member_count 32", false, 0, [](FileHeader& h) { h.member_count = 32; }, 23},
      {"member_number 1", true, 0, [](FileHeader& h) { h.member_number = 1; }, 23},
      {"members before update flag", false, 0, [](FileHeader& h) { h.member_number = 2; h.update_flag = 1; }, 23},
      {"update_flag 1", false, 0, [](FileHeader& h) { h.update_flag = 1; }, 14},
      {"members in a data file", false, 0, [](FileHeader& h) { h.member_count = 1; }, 14},
      {"flag before type 2", false, 0, [](FileHeader& h) { h.update_flag = 7; h.file_type = 2; }, 14},
      {"file_type 2", false, 0, [](FileHeader& h) { h.file_type = 2; }, 53},
      {"key_type 2", false, 0, [](FileHeader& h) { h.key_type = 2; }, 52},
      {"key_type 3", true, 0, [](FileHeader& h) { h.key_type = 3; }, 52},
      {"key_type 4 in a member", true, 1, [](FileHeader& h) { h.key_type = 4; }, 52},
      {"key_type 0x18 in a member", true, 1, [](FileHeader& h) { h.key_type = 0x18; }, 52},
      // Damage the other programs never looked for, checked after the above.
      {"record_length 0", false, 0, [](FileHeader& h) { h.record_length = 0; }, 56},
      {"record_length 4", false, 0, [](FileHeader& h) { h.record_length = 4; }, 56},
      {"record_length 65500", false, 0, [](FileHeader& h) { h.record_length = 65500; }, 56},
      {"record_length 0 with key_type 2", false, 0, [](FileHeader& h) { h.record_length = 0; h.key_type = 2; }, 52},
      {"member_count -1", false, 0, [](FileHeader& h) { h.member_count = -1; }, 56},
      {"member_number -1", true, 0, [](FileHeader& h) { h.member_number = -1; }, 56},
      {"node_length 0", true, 0, [](FileHeader& h) { h.node_length = 0; }, 56},
      {"node_length 30", true, 0, [](FileHeader& h) { h.node_length = 30; }, 56},
      {"host key_length 0", true, 0, [](FileHeader& h) { h.key_length = 0; }, 56},
      {"member key_length 65", true, 1, [](FileHeader& h) { h.key_length = 65; }, 45},
      {"member key_length -3", true, 1, [](FileHeader& h) { h.key_length = -3; }, 56},
      {"member header of another member", true, 1, [](FileHeader& h) { h.member_number = 5; }, 56},
      {"high-key slot outside the node", true, 1, [](FileHeader& h) { h.leaf_key_limit = 50; }, 56},
      {"leaf byte limit reaches the high key", true, 0,
       [](FileHeader& h) { h.leaf_byte_limit = static_cast<std::uint16_t>(h.leaf_key_limit * 12); }, 56},
      {"leaf byte limit below one entry", true, 0, [](FileHeader& h) { h.leaf_byte_limit = 11; }, 56},
      {"branch byte limit 0", true, 1, [](FileHeader& h) { h.branch_byte_limit = 0; }, 56},
      {"branch byte limit past the node", true, 1, [](FileHeader& h) { h.branch_byte_limit = 499; }, 56},
      {"duplicates with a 3-byte key", true, 1, [](FileHeader& h) { h.duplicate_flag = 1; h.key_length = 3; }, 56},
  };
  const std::string data = data_file("D");
  const std::string index = index_file("I");
  const Bytes data_bytes = read_file_bytes(data);
  const Bytes index_bytes = read_file_bytes(index);
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& path = c.index ? index : data;
    patch_header(path, c.member, c.change);
    EXPECT_EQ(file_open(10, path.c_str(), 0), c.expected);
    EXPECT_EQ(io_status, c.expected);
    // The index would take blocks 10 and 11; a refused open must leave them, and the one behind,
    // free and hold no handle.
    for (int n = 10; n < 13; ++n) EXPECT_EQ(control_blocks[n].block_state, block_free);
    EXPECT_EQ(open_handle_count, 0);
    write_file_bytes(data, data_bytes);
    write_file_bytes(index, index_bytes);
  }
  // The same files, mended, open.
  ASSERT_EQ(file_open(10, index.c_str(), 0), 0);
  ASSERT_EQ(file_open(20, data.c_str(), 0), 0);
  // The index's two members share their host's handle, so the two open files count 2, not 3.
  EXPECT_EQ(open_handle_count, 2);
}

TEST_F(FileTableTest, IndexMembersOccupyTheBlocksBehindTheirHost) {
  const std::string index = index_file("I", 4);
  ASSERT_EQ(file_open(5, index.c_str(), 0), 0);
  for (int n = 5; n <= 8; ++n) {
    EXPECT_EQ(control_blocks[n].block_state, block_open);
    EXPECT_EQ(control_blocks[n].file_number, n);
    EXPECT_EQ(control_blocks[n].header_image.member_number, n - 5);
  }
  EXPECT_EQ(control_blocks[9].block_state, block_free);
  // File 7 is member 2 of the host in block 5, so its key has 8 + 2 = 10 bytes. It has no handle
  // of its own.
  FileControlBlock* member = lookup_file(7);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->header_image.key_length, 10);
  EXPECT_EQ(member->os_handle, -1);
  EXPECT_EQ(host_block(member), &control_blocks[5]);
  EXPECT_EQ(file_close(7), status::bad_member);
  EXPECT_EQ(file_open(6, data_file("D").c_str(), 0), status::file_number_in_use);

  // An index whose members would need blocks 7 and 8 is refused, untouched.
  EXPECT_EQ(file_open(4, data_file("E").c_str(), 0), 0);
  const FileHeader before = control_blocks[7].header_image;
  // Six members from 3 would take blocks 3 to 8, of which 4 to 8 are in use. The refusal must come
  // before block 7 is overwritten, or the open index there would lose its header.
  EXPECT_EQ(file_open(3, index_file("J", 6).c_str(), 0), status::file_number_in_use);
  EXPECT_EQ(control_blocks[3].block_state, block_free);
  EXPECT_EQ(control_blocks[7].header_image.key_length, before.key_length);
  EXPECT_EQ(control_blocks[7].block_state, block_open);

  // Node slots of a closing index are freed.
  node_pool[1].file_number = 8;
  // Slot 2 belongs to file 9, one past the blocks 5 to 8 that close, so it must keep its owner.
  node_pool[2].file_number = 9;
  ASSERT_EQ(file_close(5), 0);
  EXPECT_EQ(node_pool[1].file_number, -1);
  EXPECT_EQ(node_pool[2].file_number, 9);
  for (int n = 5; n <= 8; ++n) EXPECT_EQ(control_blocks[n].block_state, block_free);
  EXPECT_EQ(file_close(5), status::file_not_open);
  EXPECT_EQ(file_close(50), status::bad_file_number);
}

TEST_F(FileTableTest, MembersPastTheEndOfTheTableAreRefused) {
  const std::string index = index_file("I", 4);
  // Four members from 47 would need block 50, but the table ends at 49; from 46 they just fit.
  EXPECT_EQ(file_open(47, index.c_str(), 0), status::bad_file_number);
  EXPECT_EQ(control_blocks[47].block_state, block_free);
  EXPECT_EQ(open_handle_count, 0);
  EXPECT_EQ(file_open(46, index.c_str(), 0), 0);
  EXPECT_EQ(file_close(46), 0);
  // A member count of 31 read from a damaged host header.
  patch_header(index, 0, [](FileHeader& h) { h.member_count = 31; });
  // A count of 31 passes the header check that refuses 32 with status 23, so the table bound must
  // stop it: 30 + 31 = 61.
  EXPECT_EQ(file_open(30, index.c_str(), 0), status::bad_file_number);
}

TEST_F(FileTableTest, NamesOfSixtyFourCharactersAreRefused) {
  const std::string base = dir.path() + "/";
  const std::string long_name = base + std::string(64 - base.size(), 'N');
  ASSERT_EQ(long_name.size(), 64u);
  // No such file exists, so this status rather than open_refused shows that the length is checked
  // before the file is opened.
  EXPECT_EQ(file_open(1, long_name.c_str(), 0), status::name_too_long);
  const std::string fitting = long_name.substr(0, 63);
  ASSERT_EQ(create_data_file(fitting, {100, 0, 0}), "");
  EXPECT_EQ(file_open(1, fitting.c_str(), 0), 0);
  EXPECT_STREQ(control_blocks[1].file_name, fitting.c_str());
  EXPECT_EQ(file_open(2, (dir.path() + "/missing").c_str(), 0), status::open_refused);
}

TEST_F(FileTableTest, ModeIsStoredAndWrittenUnlessReadOnly) {
  const std::string data = data_file("D", 100, 1000, 0);
  ASSERT_EQ(file_open(1, data.c_str(), 9), 0);  // shared and read-only: read-only
  // The shared bit of 9 is dropped, leaving 8, and the header on disk keeps its old 0 because a
  // read-only open does not store its mode.
  EXPECT_EQ(control_blocks[1].header_image.file_mode, 8);
  EXPECT_EQ(header_in_file(data).file_mode, 0);
  EXPECT_EQ(check_writable(&control_blocks[1]), status::read_only_file);
  ASSERT_EQ(file_close(1), 0);

  const std::string index = index_file("I", 2, 512, 0);
  ASSERT_EQ(file_open(1, index.c_str(), 3), 0);
  EXPECT_EQ(header_in_file(index, 0).file_mode, 3);
  EXPECT_EQ(check_writable(&control_blocks[2]), 0);
  EXPECT_EQ(control_blocks[1].use_stamp, 0);  // permanent
  // A permanent file is left out of this count, just as close_least_recent_file passes it over.
  EXPECT_EQ(open_handle_count, 0);
  ASSERT_EQ(file_close(1), 0);

  // A failed header write closes the handle again.
  inject_fault(FaultOperation::write, 1);
  // Mode 1 has to be written to the header, and that write is the one that fails.
  EXPECT_EQ(file_open(1, data.c_str(), 1), status::short_write);
  EXPECT_EQ(control_blocks[1].block_state, block_free);
  EXPECT_EQ(open_handle_count, 0);
}

TEST_F(FileTableTest, ReReadRefusesChangedSizes) {
  const std::string index = index_file("I", 2, 512, 1);
  ASSERT_EQ(file_open(1, index.c_str(), 1), 0);
  patch_header(index, 0, [](FileHeader& h) { h.entry_count = 12; });
  ASSERT_EQ(file_read_header(&control_blocks[2]), 0);  // a member names its host
  EXPECT_EQ(control_blocks[1].header_image.entry_count, 12u);
  // One plausible change and one impossible size in the same header: the reread must refuse both
  // together, so root_node stays 0 in memory.
  patch_header(index, 1, [](FileHeader& h) { h.root_node = 512; h.leaf_key_limit = 0; });
  EXPECT_EQ(file_read_header(&control_blocks[1]), status::bad_geometry);
  EXPECT_NE(control_blocks[2].header_image.leaf_key_limit, 0);
  EXPECT_EQ(control_blocks[2].header_image.root_node, 0u);
  patch_header(index, 0, [](FileHeader& h) { h.member_count = 40; });
  EXPECT_EQ(file_read_header(&control_blocks[1]), status::bad_geometry);
  // The count in memory stays at 1, since it tells how many blocks behind the host belong to the
  // index.
  EXPECT_EQ(control_blocks[1].header_image.member_count, 1);
}

class HandleEconomyTest : public FileLayerTest {
 protected:
  // Opens five files, of which 0, 1, 2 and 4 count towards open_handle_count; file 5 is permanent
  // (mode 2). Block 3 is skipped because file 2's second member takes it.
  void open_four() {
    ASSERT_EQ(file_open(0, data_file("F0").c_str(), 0), 0);
    ASSERT_EQ(file_open(1, data_file("F1").c_str(), 0), 0);
    ASSERT_EQ(file_open(2, index_file("F2").c_str(), 0), 0);  // members in block 3
    ASSERT_EQ(file_open(4, data_file("F4").c_str(), 0), 0);
    ASSERT_EQ(file_open(5, data_file("F5").c_str(), 2), 0);
  }
};

// With 0, 3 and 5 excluded, the stamps 4, 2 and 2 of blocks 1, 2 and 4 decide: block 4 goes first
// as the later of the tie, then 2, then 1. close_least_recent_file returns 1 for a file closed and
// 0 when no candidate is left.
TEST_F(HandleEconomyTest, LeastRecentVirtualFileIsClosedLaterBlockOnTies) {
  open_four();
  EXPECT_EQ(open_handle_count, 4);
  control_blocks[0].use_stamp = 1;  // the oldest, but it holds the region locks
  control_blocks[1].use_stamp = 4;
  control_blocks[2].use_stamp = 2;
  control_blocks[3].use_stamp = 1;  // a member: never a candidate
  control_blocks[4].use_stamp = 2;
  control_blocks[5].use_stamp = 1;  // permanent
  ASSERT_EQ(close_least_recent_file(), 1);
  EXPECT_EQ(control_blocks[4].block_state, block_virtual);
  EXPECT_EQ(control_blocks[4].use_stamp, 0);
  EXPECT_EQ(open_handle_count, 3);
  ASSERT_EQ(close_least_recent_file(), 1);
  EXPECT_EQ(control_blocks[2].block_state, block_virtual);
  EXPECT_EQ(control_blocks[3].block_state, block_virtual);
  ASSERT_EQ(close_least_recent_file(), 1);
  EXPECT_EQ(control_blocks[1].block_state, block_virtual);
  EXPECT_EQ(close_least_recent_file(), 0);
  EXPECT_EQ(control_blocks[0].block_state, block_open);
  EXPECT_EQ(control_blocks[5].block_state, block_open);

  // Lookups reopen with the stored mode; a member reopens its host.
  FileControlBlock* member = lookup_file(3);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(control_blocks[2].block_state, block_open);
  EXPECT_GE(control_blocks[2].os_handle, 0);
  EXPECT_EQ(control_blocks[2].use_stamp, member->use_stamp);
  EXPECT_NE(member->use_stamp, 0);

  // A refused reopen closes the one candidate left (block 2) and tries once more.
  inject_faults(FaultOperation::open, 1, 2);
  // Open calls 1 and 2 fail, the first try and the one after block 2 was closed, so the lookup
  // gives up. Both files stay virtual and only file 0 still counts as a handle.
  EXPECT_EQ(lookup_file(4), nullptr);
  EXPECT_EQ(io_status, status::reopen_virtual_failed);
  EXPECT_EQ(control_blocks[4].block_state, block_virtual);
  EXPECT_EQ(control_blocks[2].block_state, block_virtual);
  EXPECT_EQ(open_handle_count, 1);
  ASSERT_NE(lookup_file(4), nullptr);
  EXPECT_EQ(control_blocks[4].block_state, block_open);
  EXPECT_EQ(open_handle_count, 2);

  // Closing a virtual file needs no handle.
  clear_faults();
  EXPECT_EQ(file_close(1), 0);
  // clear_faults has also set the call counts back, so 0 speaks for this close alone.
  EXPECT_EQ(fault_call_count(FaultOperation::close), 0);
  EXPECT_EQ(control_blocks[1].block_state, block_free);
}

// Block 1 has the lowest stamp of the candidates, 3 against 10 and 9, so it is the one closed. The
// two open calls are the refused one and its repeat.
TEST_F(HandleEconomyTest, RefusedOpenClosesOneVirtualFileAndTriesAgain) {
  open_four();
  control_blocks[1].use_stamp = 3;
  control_blocks[2].use_stamp = 10;
  control_blocks[4].use_stamp = 9;
  clear_faults();
  inject_fault(FaultOperation::open, 1);
  ASSERT_EQ(file_open(10, data_file("F10").c_str(), 0), 0);
  EXPECT_EQ(control_blocks[1].block_state, block_virtual);
  EXPECT_EQ(fault_call_count(FaultOperation::open), 2);
}

// At 0xFFFF the counter cannot go on, so the stamps move down until the oldest is 1. The oldest
// here is 5, which makes the shift 4: 5 becomes 1, 9 becomes 5, 0xFFFF becomes 0xFFFB, and the
// next stamp is 0xFFFC. No file is open; the test writes the blocks directly.
TEST_F(HandleEconomyTest, StampsAreRenumberedWhenTheCounterWraps) {
  control_blocks[1].use_stamp = 5;
  control_blocks[2].use_stamp = 9;
  control_blocks[3].use_stamp = 0xFFFF;
  control_blocks[4].header_image.member_number = 1;
  control_blocks[4].use_stamp = 3;  // members do not set the oldest stamp
  use_counter = 0xFFFF;
  EXPECT_EQ(next_use_stamp(&control_blocks[6]), 0xFFFC);
  EXPECT_EQ(control_blocks[6].use_stamp, 0xFFFC);
  EXPECT_EQ(control_blocks[1].use_stamp, 1);
  EXPECT_EQ(control_blocks[2].use_stamp, 5);
  EXPECT_EQ(control_blocks[3].use_stamp, 0xFFFB);
  EXPECT_EQ(next_use_stamp(&control_blocks[1]), 0xFFFD);

  // Oldest stamp already 1: shifting gains nothing, the stamps are ranked.
  use_counter = 0xFFFF;
  control_blocks[1].use_stamp = 1;
  control_blocks[2].use_stamp = 5;
  control_blocks[3].use_stamp = 0xFFFF;
  control_blocks[4].use_stamp = 0xFFFF;
  control_blocks[6].use_stamp = 0xFFFC;
  // Ranking gives 1, 5, 0xFFFC and 0xFFFF the numbers 1 to 4, in the same order, and the next
  // stamp is 5. Blocks 3 and 4 share 0xFFFF and so share 4, which keeps a member level with its
  // host.
  EXPECT_EQ(next_use_stamp(&control_blocks[7]), 5);
  EXPECT_EQ(control_blocks[1].use_stamp, 1);
  EXPECT_EQ(control_blocks[2].use_stamp, 2);
  EXPECT_EQ(control_blocks[6].use_stamp, 3);
  EXPECT_EQ(control_blocks[3].use_stamp, 4);
  EXPECT_EQ(control_blocks[4].use_stamp, 4);
  EXPECT_EQ(control_blocks[7].use_stamp, 5);
  EXPECT_EQ(use_counter, 5);

  // A permanent file gets stamp 0 and uses up no number.
  control_blocks[8].header_image.file_mode = mode_permanent;
  EXPECT_EQ(next_use_stamp(&control_blocks[8]), 0);
  EXPECT_EQ(use_counter, 5);
}

// A walk's step finds its file through lookup_file_in_line, which stamps an
// open block itself and leaves the rest to lookup_file: from the same state
// both must leave the same tables (every stamp, the counter, every block's
// state) and give the same block and status.
struct InLineLookupCase {
  const char* what;
  FileNumber number;
  // Runs once before each of the two lookups, on a restarted layer each time.
  std::function<void()> prepare;
};

TEST_F(HandleEconomyTest, TheInLineLookUpLeavesWhatLookupFileLeaves) {
  // What a lookup left behind: the block as an index into control_blocks, or -1 for null, and the
  // tables it may have touched.
  struct Outcome {
    long block = -1;
    std::int16_t status = 0;
    std::uint16_t counter = 0;
    std::vector<std::uint16_t> stamps;
    std::string states;
    bool operator==(const Outcome&) const = default;
  };
  const std::vector<InLineLookupCase> cases = {
      {"an open data file", 1, [] {}},
      {"the counter one below its wrap", 4, [] { use_counter = 0xFFFE; }},
      {"the counter at its wrap: the stamps are renumbered", 4,
       [] {
         use_counter = 0xFFFF;
         control_blocks[1].use_stamp = 7;
       }},
      {"a permanent file", 5, [] { control_blocks[5].use_stamp = 9; }},
      {"an index member: its host says whether it is permanent", 3, [] {}},
      {"a virtual file, reopened", 4, [] { ASSERT_EQ(close_least_recent_file(), 1); }},
      {"a free block", 7, [] {}},
      {"a number past the table", 50, [] {}},
      {"a negative number", -1, [] {}},
  };
  open_four();
  std::vector<std::string> names;
  for (FileNumber n : {0, 1, 2, 4, 5}) names.push_back(control_blocks[n].file_name);
  const std::uint16_t modes[] = {0, 0, 0, 0, 2};
  // Restarts the layer over the same directory, so the files exist already and are only opened;
  // creating them again would be refused.
  auto reopen = [&] {
    TearDown();
    SetUp();
    const FileNumber numbers[] = {0, 1, 2, 4, 5};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(file_open(numbers[i], names[i].c_str(), modes[i]), 0);
    // Fixed stamps and counter give both lookups the same start; the counter equals the highest
    // stamp set here, so the next one is 5.
    control_blocks[0].use_stamp = 1;
    control_blocks[1].use_stamp = 3;
    control_blocks[2].use_stamp = 2;
    control_blocks[4].use_stamp = 4;
    use_counter = 4;
  };
  // The lookup has already run when its result arrives as the argument, so the globals read below
  // show its effects.
  auto outcome_of = [](FileControlBlock* block) {
    Outcome o;
    o.block = block == nullptr ? -1 : static_cast<long>(block - control_blocks);
    o.status = io_status;
    o.counter = use_counter;
    for (int n = 0; n < file_count; ++n) {
      o.stamps.push_back(control_blocks[n].use_stamp);
      o.states.push_back(control_blocks[n].block_state);
    }
    return o;
  };
  for (const InLineLookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    reopen();
    c.prepare();
    // 99 is planted so that a lookup which leaves io_status alone can be told from one that sets
    // it to 0.
    io_status = 99;
    const Outcome general = outcome_of(lookup_file(c.number));
    reopen();
    c.prepare();
    io_status = 99;
    const Outcome in_line = outcome_of(lookup_file_in_line(c.number));
    EXPECT_EQ(in_line.block, general.block);
    EXPECT_EQ(in_line.status, general.status);
    EXPECT_EQ(in_line.counter, general.counter);
    EXPECT_EQ(in_line.stamps, general.stamps);
    EXPECT_EQ(in_line.states, general.states);
  }
}

}  // namespace
