// Opening the set from a parameter file: the tables it fills, every status of
// the open's failure table with the file it names, malformed input, and the
// undo that leaves nothing open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file/control_block.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/parameter_description.h"
#include "platform/fault_injection.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/test_support.h"

namespace {

// Changes the first occurrence only, so the piece given must be long enough to hit the intended
// record. A piece that is not there throws, for otherwise a row would run on the unchanged, valid
// text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the parameter text");
  return text.replace(at, from.size(), to);
}

// The text up to (and including) the given piece.
std::string cut_after(const std::string& text, const std::string& piece) {
  std::size_t at = text.find(piece);
  if (at == std::string::npos) throw std::runtime_error("no '" + piece + "' in the parameter text");
  // The piece is kept but a line end after it is not, unless it is part of the piece, as in "24 4
  // 3\n".
  return text.substr(0, at + piece.size());
}

// Each test starts from a valid set on disk and from its parameter text in base, which the tests
// damage or vary one piece at a time. As in_dir is built from dir's path, dir has to be declared
// before it.
class ParameterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    shop::create_files(dir.path());
    base = shop::parameter_text(1);
  }
  void TearDown() override {
    // Faults are cleared before the close, or one left over from a test could make this close fail
    // and leave files open for the next test.
    clear_faults();
    static_cast<void>(isam_close());  // cleanup: most tests leave no set open
  }
  TempDir dir;
  ScopedChdir in_dir{dir.path()};
  std::string base;
};

TEST_F(ParameterFile, FillsEveryTable) {
  ASSERT_EQ(isam_open("ZK$.P"), 0) << isam_status_file;
  // 5 index numbers and 2 data files from the header, and 3 blocks the open adds: numbers 0 to 9,
  // of which 7 to 9 belong to no file of the set.
  EXPECT_EQ(file_count, 10);
  EXPECT_EQ(data_file_count, 2);
  // Number 3 is in use but not claimed: it is the member that lives inside the file of its host,
  // number 2.
  const std::int16_t claimed[10] = {1, 1, 1, 0, 1, 1, 1, 0, 0, 0};
  for (int n = 0; n < 10; ++n) EXPECT_EQ(file_claimed[n], claimed[n]) << n;
  // Each list holds the data file's keys, hosts and members alike, and ends with -1.
  EXPECT_EQ(std::vector<FileNumber>(key_list[0], key_list[0] + 5), (std::vector<FileNumber>{2, 3, 4, 5, -1}));
  EXPECT_EQ(std::vector<FileNumber>(key_list[1], key_list[1] + 2), (std::vector<FileNumber>{6, -1}));
  // The reverse of the key lists: for each key the data file it belongs to, and -1 for numbers
  // that are no key, here the data files themselves and the spare blocks.
  const FileNumber owners[10] = {-1, -1, 0, 0, 0, 0, 1, -1, -1, -1};
  for (int n = 0; n < 10; ++n) EXPECT_EQ(key_owner[n], owners[n]) << n;
  EXPECT_EQ(null_key_flag[4], 1);
  // 32 is the blank. With the flag set, a tag of blanks gets no entry in the index.
  EXPECT_EQ(null_key_byte[4], 32);
  EXPECT_EQ(null_key_flag[2], 0);
  EXPECT_EQ(key_segments[3][0].position, 6);
  EXPECT_EQ(key_segments[3][0].length, 10);
  EXPECT_EQ(key_segments[3][0].mode, 2);
  // The segment list is ended by a position of -1, so code that walks it needs no count.
  EXPECT_EQ(key_segments[3][1].position, -1);
  // The position is stored one higher than in the text, where the serial segment begins at 24.
  // That leaves 0 free to mean a data file without a serial number, as for the customers.
  EXPECT_EQ(control_blocks[0].serial_position, 25);
  EXPECT_EQ(control_blocks[1].serial_position, 0);
  EXPECT_EQ(no_record_check[4], 0);
  EXPECT_STREQ(index_labels[2].text, "code");
  EXPECT_EQ(index_labels[2].value, 10);
  EXPECT_STREQ(index_labels[3].text, "name");
  EXPECT_EQ(index_labels[3].value, 11);
  // Number 1 is a data file, so its entry in the index labels stays empty: a null text and the
  // value -1.
  EXPECT_EQ(index_labels[1].text, nullptr);
  EXPECT_EQ(index_labels[1].value, -1);
  EXPECT_STREQ(data_file_labels[0].first, "items");
  EXPECT_STREQ(data_file_labels[0].second, "item-file");
  EXPECT_STREQ(data_file_labels[1].second, "customer-file");
  for (const LockEntry& entry : lock_table) EXPECT_EQ(entry.file, -1);
  EXPECT_EQ(isam_close(), 0);
  EXPECT_EQ(control_blocks, nullptr);
  // The close releases the label texts too and sets the pointers back to null, so nothing may hold
  // on to one of them across a close.
  EXPECT_EQ(index_labels[2].text, nullptr);
}

TEST_F(ParameterFile, LayoutCarriesNoMeaningAndModeFlagsAndHighBitsPass) {
  // Upper case with the inversion and collating flags, and bits above them.
  std::string text = replaced(base, "18 4 0", "18 4 562");
  std::string flat;
  // Each blank or line end becomes a tab, a blank or a line end, picked by the length of the text
  // so far. Records then no longer match lines, and the open must still find the same fields.
  for (char c : text) flat += (c == '\n' || c == ' ') ? "\t \n"[flat.size() % 3] : c;
  write_file_text("FLAT.P", flat);
  ASSERT_EQ(isam_open("FLAT.P"), 0) << isam_status << " " << isam_status_file;
  EXPECT_EQ(key_segments[4][0].mode, 562);
  EXPECT_EQ(no_record_check[4], 0);
}

// A parameter file written on DOS: CR LF line ends, and a Ctrl-Z that ends
// the text (whatever follows it is not read). A Ctrl-Z inside a record cuts
// the record short.
TEST_F(ParameterFile, ReadsDosTextWithCrLfAndCtrlZ) {
  std::string dos;
  for (char c : base) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write_file_text("DOS.P", dos + "\x1a" + "garbage that is never read\r\n");
  ASSERT_EQ(isam_open("DOS.P"), 0) << isam_status << " " << isam_status_file;
  EXPECT_STREQ(data_file_labels[1].second, "customer-file");
  ASSERT_EQ(isam_close(), 0);

  // The header is left whole and the Ctrl-Z stands right after it; 7 is the length of "8 5 1 2".
  // All the data records are still in the file, but behind the mark, so the first of them counts
  // as missing.
  write_file_text("CUT.P", cut_after(dos, "8 5 1 2") + "\x1a\r\n" + dos.substr(dos.find("8 5 1 2") + 7));
  EXPECT_EQ(isam_open("CUT.P"), status::data_record_incomplete);
}

// The largest set that opens: 45 index numbers and 2 data files are 47, and the 3 added blocks
// make 50. The header may declare more index numbers than the records describe, here 45 against 5.
TEST_F(ParameterFile, FortySevenFilesOpenFiftyBlocks) {
  write_file_text("P47", replaced(base, "8 5 1 2", "8 45 1 2"));
  ASSERT_EQ(isam_open("P47"), 0);
  EXPECT_EQ(file_count, 50);
}

// The only data file has number 1, so numbers need not begin at 0. Without keys its list consists
// of the closing -1 alone.
TEST_F(ParameterFile, ADataFileWithoutKeys) {
  write_file_text("P0", "8 0 1 1\n1 CUSTS.DAT 20 0 1 0 a b\n");
  ASSERT_EQ(isam_open("P0"), 0) << isam_status;
  EXPECT_EQ(key_list[1][0], -1);
}

// The second open must be refused before it touches anything. If it ran the undo of a failed open,
// it would close the first set, and the read and the label checked below would no longer work.
TEST_F(ParameterFile, OpenWhileASetIsOpenLeavesItUsable) {
  ASSERT_EQ(isam_open("ZK$.P"), 0);
  EXPECT_EQ(isam_open("ZK$.P"), status::layer_already_started);
  EXPECT_EQ(isam_status_file, 0);
  Bytes record = shop::customer_record(5, "x");
  // The customer file is empty, so this status is the proper answer of a working set.
  EXPECT_EQ(isam_first_record(shop::customers, record.data()), status::no_record);
  EXPECT_STREQ(index_labels[6].text, "number");
  EXPECT_EQ(isam_close(), 0);
}

TEST_F(ParameterFile, CloseWithoutASetDoesNothing) {
  EXPECT_EQ(isam_close(), 0);
  EXPECT_EQ(isam_close(), 0);
}

// The second and third close both fail, and only the earlier one is reported, with file 1. The
// failure must not stop the rest: the blocks are gone afterwards and the same set opens again.
TEST_F(ParameterFile, CloseReportsTheFirstFailingCloseAndStillReleasesAll) {
  ASSERT_EQ(isam_open("ZK$.P"), 0);
  inject_fault(FaultOperation::close, 2);
  inject_fault(FaultOperation::close, 3);
  EXPECT_EQ(isam_close(), status::close_failed);
  EXPECT_EQ(isam_status, status::close_failed);
  EXPECT_EQ(isam_status_file, 1);
  EXPECT_EQ(control_blocks, nullptr);
  clear_faults();
  EXPECT_EQ(isam_open("ZK$.P"), 0);
}

struct FailureRow {
  const char* name;
  std::string text;  // written to the parameter file; "-" = no parameter file at all
  std::int16_t status;
  FileNumber file;
};

TEST_F(ParameterFile, EveryFailureNamesItsStatusAndFileAndLeavesNothingOpen) {
  // One character over the limit; the 511 of the next label is the longest that opens, which the
  // end of this test checks.
  const std::string long_label(512, 'L');
  const std::string longest_label(511, 'L');
  // File names have their own limit, and 64 characters is the first length refused.
  const std::string long_name(64, 'N');
  // Most rows break one rule and keep the others, so that the status can have one cause only. With
  // 46 index numbers and 2 data files the 3 extra blocks no longer fit into 50; 49 and 2 are 51 by
  // themselves. An index record that gives out is reported by its place among the keys:
  // ITEMTAG.IDX is number 4 but comes after keys 0 and 1, hence 2. The key of 68 bytes is given
  // segments of 4 + 32 + 32, so that its length agrees and only the limit of 64 refuses it.
  const std::vector<FailureRow> rows = {
      {"no parameter file", "-", status::parameter_file_missing, 0},
      {"header short", "8 5 1", status::header_record_incomplete, 0},
      {"header number beyond 16 bits", replaced(base, "8 5 1 2", "8 5 1 70000"), status::header_record_incomplete, 0},
      {"header word for a number", replaced(base, "8 5 1 2", "8 5 one 2"), status::header_record_incomplete, 0},
      {"51 files", replaced(base, "8 5 1 2", "8 49 1 2"), status::too_many_files, 0},
      {"48 files", replaced(base, "8 5 1 2", "8 46 1 2"), status::reserved_numbers_short, 0},
      {"file layer refuses the counts", replaced(base, "8 5 1 2", "2 5 1 2"), status::bad_layer_counts, 0},
      {"data record short", cut_after(base, "0 ITEMS.DAT 32 0 1"), status::data_record_incomplete, 0},
      {"data record word for a number", replaced(base, "ITEMS.DAT 32 0", "ITEMS.DAT 32 zero"),
       status::data_record_incomplete, 0},
      {"data record number beyond 16 bits", replaced(base, "ITEMS.DAT 32", "ITEMS.DAT 32768"),
       status::data_record_incomplete, 0},
      {"second data record missing: the number read last", cut_after(base, "24 4 3\n"),
       status::data_record_incomplete, 0},
      {"key count above 12", replaced(base, "ITEMS.DAT 32 0 1 4", "ITEMS.DAT 32 0 1 13"), status::too_many_keys, 0},
      {"data file number past the blocks", replaced(base, "1 CUSTS.DAT", "10 CUSTS.DAT"), status::bad_file_number, 10},
      {"negative data file number", replaced(base, "1 CUSTS.DAT", "-1 CUSTS.DAT"), status::bad_file_number, -1},
      {"data file number twice", replaced(base, "1 CUSTS.DAT", "0 CUSTS.DAT"), status::file_number_in_use, 0},
      {"index number claimed by a data file", replaced(base, "6 CUSTS.IDX", "1 CUSTS.IDX"),
       status::file_number_in_use, 1},
      {"data label missing", cut_after(base, "0 ITEMS.DAT 32 0 1 4 items"), status::data_label_missing, 0},
      {"data file not there", replaced(base, "ITEMS.DAT", "NOITEMS.DAT"), status::open_refused, 0},
      {"index file not there", replaced(base, "CUSTS.IDX", "NOCUSTS.IDX"), status::open_refused, 6},
      {"index record short: the key ordinal", cut_after(base, "4 ITEMTAG.IDX 4 12"), status::index_record_incomplete, 2},
      {"index record word for a number", replaced(base, "ITEMTAG.IDX 4 12 0 0", "ITEMTAG.IDX 4 12 0 none"),
       status::index_record_incomplete, 2},
      {"index segments above 7", replaced(base, "1 32 1 tag", "1 32 8 tag"), status::too_many_segments, 4},
      {"index negative segment count", replaced(base, "1 32 1 tag", "1 32 -1 tag"), status::too_many_segments, 4},
      {"member number claimed by a later index", replaced(base, "4 ITEMTAG.IDX", "3 ITEMTAG.IDX"),
       status::file_number_in_use, 3},
      {"index label missing", cut_after(base, "4 ITEMTAG.IDX 4 12 0 0 0 1 1 32 1"), status::index_label_missing, 4},
      {"segment record short", cut_after(base, "18 4"), status::segment_record_incomplete, 4},
      {"key length not the segments'", replaced(base, "ITEMTAG.IDX 4", "ITEMTAG.IDX 5"), status::key_length_mismatch, 4},
      {"duplicates key length without the offset", replaced(base, "3 14 11 1", "3 10 11 1"),
       status::key_length_mismatch, 3},
      {"member record short", cut_after(base, "3 14 11"), status::member_record_incomplete, 3},
      {"member number not host plus place", replaced(base, "3 14 11 1", "4 14 11 1"), status::bad_member_number, 3},
      {"member segments above 7", replaced(base, "0 0 1 name", "0 0 8 name"), status::too_many_segments, 3},
      {"member label missing", cut_after(base, "3 14 11 1 0 0 1"), status::index_label_missing, 3},
      // Malformed files beyond what the failure table names.
      {"data label of 512 characters", replaced(base, " items ", " " + long_label + " "), status::label_too_long, 0},
      {"index label of 512 characters", replaced(base, " tag\n", " " + long_label + "\n"), status::label_too_long, 4},
      {"file name of 64 characters", replaced(base, "ITEMS.DAT", long_name), status::name_too_long, 0},
      {"index file name of 64 characters", replaced(base, "CUSTS.IDX", long_name), status::name_too_long, 6},
      {"key ordinals past the key count", replaced(base, "ITEMS.DAT 32 0 1 4", "ITEMS.DAT 32 0 1 1"),
       status::too_many_keys, 0},
      {"member numbers past the blocks",
       replaced(replaced(base, "CUSTS.DAT 20 0 1 1", "CUSTS.DAT 20 0 1 2"), "6 CUSTS.IDX 4 14 0 0", "9 CUSTS.IDX 4 14 0 1"),
       status::bad_file_number, 10},
      {"negative member count", replaced(base, "2 ITEMS.IDX 6 10 0 1", "2 ITEMS.IDX 6 10 0 -1"),
       status::bad_member_number, 3},
      {"segment past the record", replaced(base, "18 4 0", "30 4 0"), status::bad_geometry, 4},
      {"segment at a negative position", replaced(base, "18 4 0", "-5 4 0"), status::bad_geometry, 4},
      // Modes that build_key cannot assemble are refused for the key that has
      // them, not left to end the program at its first update.
      {"segment mode 4", replaced(base, "18 4 0", "18 4 4"), status::bad_segment_mode, 4},
      {"segment mode 5 inverted", replaced(base, "18 4 0", "18 4 21"), status::bad_segment_mode, 4},
      {"member segment mode 7", replaced(base, "6 10 2", "6 10 7"), status::bad_segment_mode, 3},
      {"segment mode 10", replaced(base, "0 4 8", "0 4 10"), status::bad_segment_mode, 6},
      {"segment mode 15 with every flag", replaced(base, "0 4 8", "0 4 255"), status::bad_segment_mode, 6},
      {"key longer than 64 bytes",
       replaced(replaced(base, "ITEMSER.IDX 4 13 0 0 0 1 0 0 1", "ITEMSER.IDX 68 13 0 0 0 1 0 0 3"), "24 4 3\n",
                "24 4 3 0 32 0 0 32 0\n"),
       status::bad_geometry, 5},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    const char* path = "ROW.P";
    // Removes the text of the row before, so that a row marked "-" really finds no file. The
    // relative path works because the test runs inside its directory.
    std::remove(path);
    if (row.text != "-") write_file_text(dir.file(path), row.text);
    // No row expects 99, so a row that expects file 0 passes only if the open itself set the
    // number.
    isam_status_file = 99;
    EXPECT_EQ(isam_open(path), row.status);
    EXPECT_EQ(isam_status, row.status);
    EXPECT_EQ(isam_status_file, row.file);
    EXPECT_EQ(control_blocks, nullptr) << "the set stayed open";
    // Everything was closed and released: the valid set opens afresh.
    ASSERT_EQ(isam_open("ZK$.P"), 0) << isam_status << " " << isam_status_file;
    ASSERT_EQ(isam_close(), 0);
    // The text's description, opened from memory, fails the same way.
    if (row.text == "-") continue;
    isam_status_file = 99;
    // A text that gives out is described along with the place where it ended, which lets the open
    // from memory report the same status and file as the open from disk. The row without a file is
    // left out, as it has no text to describe.
    EXPECT_EQ(isam_open_description(isam_describe_parameter_text(row.text)), row.status) << "from the description";
    EXPECT_EQ(isam_status_file, row.file) << "from the description";
    EXPECT_EQ(control_blocks, nullptr) << "the set stayed open from the description";
  }
  // The longest label that is allowed.
  write_file_text("OK.P", replaced(base, " items ", " " + longest_label + " "));
  EXPECT_EQ(isam_open("OK.P"), 0);
  EXPECT_EQ(std::strlen(data_file_labels[0].first), 511u);
}

// Key types come from the index headers. The file layer refuses compressed
// keys and types 2 and 3 (52); of the others, only those compare_keys knows
// (0 and 1, bit 0x10 aside) may open, for the first comparison of any other
// would end the program with fatal error 210. They are refused for the key
// that has them, host or member, and nothing of the set stays open.
TEST_F(ParameterFile, KeyTypesThatKeysCannotBeComparedUnderAreRefusedAtOpen) {
  // One key type written into one index header, and what the open should say to it. The reported
  // file is compared only for the rows that are refused.
  struct Row {
    const char* file;
    int member;  // whose header's key type is set
    std::uint8_t key_type;
    std::int16_t status;
    FileNumber reported;
  };
  // The file layer's check comes first: 0xFD has bit 0x80 as well, yet it gets that layer's
  // status. It refuses 0x02 as it stands, but 0x12 and 0x82 get past it and are stopped by the
  // second check. There 0x10 is put aside, so 0x11 counts as 1 and opens, while 0x12 counts as 2
  // and does not.
  const Row rows[] = {
      {"ITEMTAG.IDX", 0, 0x00, 0, 0},
      {"ITEMTAG.IDX", 0, 0x01, 0, 0},
      {"ITEMTAG.IDX", 0, 0x10, 0, 0},
      {"ITEMTAG.IDX", 0, 0x11, 0, 0},
      {"ITEMTAG.IDX", 0, 0x80, status::key_type_not_comparable, shop::item_tag},
      {"ITEMTAG.IDX", 0, 0x12, status::key_type_not_comparable, shop::item_tag},
      {"ITEMTAG.IDX", 0, 0x13, status::key_type_not_comparable, shop::item_tag},
      {"ITEMTAG.IDX", 0, 0x20, status::key_type_not_comparable, shop::item_tag},
      {"ITEMTAG.IDX", 0, 0x41, status::key_type_not_comparable, shop::item_tag},
      {"ITEMS.IDX", 0, 0x90, status::key_type_not_comparable, shop::item_code},
      {"ITEMS.IDX", 1, 0x80, status::key_type_not_comparable, shop::item_name},
      {"CUSTS.IDX", 0, 0xFD, status::bad_key_type, shop::customer_number},  // bits 0x0C: the file layer's
      {"CUSTS.IDX", 0, 0x02, status::bad_key_type, shop::customer_number},
      {"CUSTS.IDX", 0, 0x82, status::key_type_not_comparable, shop::customer_number},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " member " + std::to_string(row.member) + " key type " +
                 std::to_string(row.key_type));
    const Bytes original = read_file_bytes(dir.file(row.file));
    Bytes patched = original;
    // Headers within an index file are 64 bytes apart, the host's first, and the key type is byte
    // 17 of each. For member 1 of ITEMS.IDX that is byte 81.
    patched[64 * row.member + 17] = row.key_type;
    write_file_bytes(dir.file(row.file), patched);
    isam_status_file = 99;
    EXPECT_EQ(isam_open("ZK$.P"), row.status);
    if (row.status != 0) {
      EXPECT_EQ(isam_status, row.status);
      EXPECT_EQ(isam_status_file, row.reported);
      EXPECT_EQ(control_blocks, nullptr) << "the set stayed open";
    }
    // Needed for the rows that open. After a refusal there is nothing to close, and the call
    // returns 0 all the same.
    EXPECT_EQ(isam_close(), 0);
    // Compared after the close and before the original goes back, so a write by either the open or
    // the close would show.
    EXPECT_EQ(read_file_bytes(dir.file(row.file)), patched) << "the open changed the file";
    // Puts the valid header back, because the next row opens the whole set and must meet only its
    // own change.
    write_file_bytes(dir.file(row.file), original);
  }
}

}  // namespace
