// The description of a set as its parameter file gives it: written and read
// back unchanged, read only as far as the text holds records (with the field
// it gave out at), and opened from memory as the file would be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/control_block.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/parameter_description.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/test_support.h"

namespace {

// Builds a host or member key and works out its length from the segments, so that a description
// made here agrees with itself. Null-key fields and the label value keep their defaults unless the
// caller sets them.
KeyDescription key(FileNumber number, std::vector<SegmentDescription> segments, std::int16_t duplicates = 0,
                   const std::string& label = "k") {
  KeyDescription k;
  k.number = number;
  k.duplicates = duplicates;
  k.label = label;
  k.segment_count = static_cast<std::int16_t>(segments.size());
  for (const SegmentDescription& s : segments) k.key_length = static_cast<std::int16_t>(k.key_length + s.length);
  // A key that allows duplicates carries 4 more bytes after its segments: one segment of 10 bytes
  // gives a key length of 14.
  if (duplicates == 1) k.key_length = static_cast<std::int16_t>(k.key_length + 4);
  k.segments = std::move(segments);
  return k;
}

IndexFileDescription index_file(const std::string& name, KeyDescription host, std::vector<KeyDescription> members = {}) {
  IndexFileDescription file;
  file.file_name = name;
  file.host = std::move(host);
  // The count is taken before the move below, which empties the vector it is read from.
  file.member_count = static_cast<std::int16_t>(members.size());
  file.members = std::move(members);
  return file;
}

// Builds a data file whose key count is derived from its index files, while mode and labels are
// fixed values that the expected text further down repeats.
DataFileDescription data_file(FileNumber number, const std::string& name, std::int16_t record_length,
                              std::vector<IndexFileDescription> files = {}) {
  DataFileDescription data;
  data.number = number;
  data.file_name = name;
  data.record_length = record_length;
  data.file_mode = 1;
  data.first_label = "first";
  data.second_label = "second";
  // Each index file brings its host key and its members. I.IDX with two members and J.IDX with
  // none make 3 + 1 = 4 keys.
  for (const IndexFileDescription& file : files) data.key_count = static_cast<std::int16_t>(data.key_count + 1 + file.member_count);
  data.index_files = std::move(files);
  return data;
}

// The number of index numbers is passed in rather than counted, so that a test can declare more
// than it describes, as the row with 9 does.
ParameterDescription set_of(std::vector<DataFileDescription> files, std::int16_t index_file_count) {
  ParameterDescription d;
  d.node_buffer_count = 8;
  d.index_file_count = index_file_count;
  d.node_sectors = 1;
  d.data_file_count = static_cast<std::int16_t>(files.size());
  d.data_files = std::move(files);
  return d;
}

TEST(ParameterDescription, WrittenAndReadBackIsTheSameDescription) {
  // Values at the edges of a signed 16-bit number must survive being written as decimal text. The
  // mode 0x8001 has the sign bit set and is therefore held as -32767.
  ParameterDescription odd_numbers = set_of({data_file(0, "A.DAT", 32767)}, 0);
  odd_numbers.node_buffer_count = -32768;
  odd_numbers.data_files[0].extension_size = -1;
  odd_numbers.data_files[0].file_mode = static_cast<std::int16_t>(0x8001);
  // Two segments of 4 and 2 bytes and the 4 bytes for duplicates give a length of 10. The null-key
  // fields and label value are set by hand because key() leaves them alone.
  KeyDescription flagged = key(2, {{0, 4, 562}, {4, 2, 3}}, 1, "tag");
  flagged.null_key_flag = 1;
  flagged.null_key_byte = 255;
  flagged.label_value = -7;
  const struct {
    const char* name;
    ParameterDescription description;
  } rows[] = {
      {"the shop's set", isam_describe_parameter_text(shop::parameter_text(1))},
      {"no data file", set_of({}, 0)},
      {"a data file without keys", set_of({data_file(1, "CUSTS.DAT", 20)}, 0)},
      {"numbers at the ends of 16 bits", odd_numbers},
      {"more index numbers declared than described",
       set_of({data_file(0, "I.DAT", 40, {index_file("I.IDX", key(1, {{0, 6, 0}}))})}, 9)},
      {"members, flags and several data files",
       set_of({data_file(0, "I.DAT", 40,
                         {index_file("I.IDX", flagged, {key(3, {{6, 10, 2}}, 1), key(4, {}, 0, "empty")}),
                          index_file("J.IDX", key(5, {{0, 1, 8}, {1, 1, 9}, {2, 1, 0}}))}),
               data_file(1, "C.DAT", 20, {index_file("C.IDX", key(6, {{0, 4, 8}}))})},
              6)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // For the shop's row this shows that its text was read to the end before it serves as the
    // expected value. The descriptions built by hand are complete by default.
    ASSERT_EQ(row.description.text_end, ParameterTextEnd::complete);
    const std::string text = isam_encode_parameter_description(row.description);
    EXPECT_EQ(isam_describe_parameter_text(text), row.description) << text;
    // Through a file, as isam_open reads it.
    TempDir dir;
    write_file_text(dir.file("RT.P"), text);
    ParameterDescription from_file;
    // The file reader hands back the description through its second argument and reports by its
    // result whether the file could be read, so both are checked.
    ASSERT_TRUE(isam_describe_parameter_file(dir.file("RT.P").c_str(), from_file));
    EXPECT_EQ(from_file, row.description);
  }
}

TEST(ParameterDescription, TheLayoutOfTheTextWrittenIsOneRecordALineAndSegmentsIndented) {
  // The 2 passed for the index numbers counts the host (1) and its member (2), though both live in
  // the one file I.IDX. The member's length comes out as 4 + 4 = 8, since it allows duplicates.
  const ParameterDescription d =
      set_of({data_file(0, "I.DAT", 40, {index_file("I.IDX", key(1, {{0, 6, 0}}), {key(2, {{6, 4, 2}}, 1)})})}, 2);
  EXPECT_EQ(isam_encode_parameter_description(d),
            "8 2 1 1\n"
            "0 I.DAT 40 0 1 2 first second\n"
            "1 I.IDX 6 0 0 1 0 0 0 0 1 k\n"
            "  0 6 0\n"
            "2 8 0 1 0 0 1 k\n"
            "  6 4 2\n");
}

// What is kept of a text that gives out, and where it is said to have ended.
TEST(ParameterDescription, ReadingEndsWhereTheTextGivesOutAndKeepsTheRecordBegun) {
  // These two pieces make promises that the rows then break at a chosen point: the data record
  // declares 2 keys, and the index record declares 1 member and 1 segment. After both, the reader
  // still expects a member record.
  const std::string data = "8 2 1 1\n0 I.DAT 40 0 1 2 first second\n";
  const std::string index = "1 I.IDX 6 0 0 1 0 0 0 0 1 k\n  0 6 0\n";
  // One text, the place where reading should stop, and how much is kept at each level. The counts
  // follow the last entry of each level only, since that is where the text gave out.
  struct Row {
    const char* name;
    std::string text;
    ParameterTextEnd end;
    std::size_t data_files;   // kept
    std::size_t index_files;  // kept of the last data file
    std::size_t members;      // kept of its last index file
    std::size_t segments;     // kept of the last key
  };
  // A record is kept from the moment its number is read, so "0" alone already leaves one data
  // file. Counts are checked before anything is read on their strength: 47 index numbers and 1
  // data file make 48, one more than allowed, and a host with 2 members makes 3 keys where the
  // data record declared 2.
  const std::vector<Row> rows = {
      {"whole", data + index + "2 8 0 1 0 0 1 k\n  6 4 2\n", ParameterTextEnd::complete, 1, 1, 1, 1},
      {"header short", "8 2 1", ParameterTextEnd::header, 0, 0, 0, 0},
      {"header number beyond 16 bits", "8 2 1 65536", ParameterTextEnd::header, 0, 0, 0, 0},
      {"more numbers than blocks", "8 47 1 1\n0 I.DAT", ParameterTextEnd::count_out_of_range, 0, 0, 0, 0},
      {"no data-file record", "8 2 1 1\n", ParameterTextEnd::data_number, 0, 0, 0, 0},
      {"data-file name missing", "8 2 1 1\n0", ParameterTextEnd::data_name, 1, 0, 0, 0},
      {"data-file numbers short", "8 2 1 1\n0 I.DAT 40 0", ParameterTextEnd::data_numbers, 1, 0, 0, 0},
      {"key count above 12", "8 2 1 1\n0 I.DAT 40 0 1 13 a b", ParameterTextEnd::count_out_of_range, 1, 0, 0, 0},
      {"first label missing", "8 2 1 1\n0 I.DAT 40 0 1 2", ParameterTextEnd::data_first_label, 1, 0, 0, 0},
      {"second label missing", "8 2 1 1\n0 I.DAT 40 0 1 2 first", ParameterTextEnd::data_second_label, 1, 0, 0, 0},
      {"Ctrl-Z before the second label", "8 2 1 1\n0 I.DAT 40 0 1 2 first\x1asecond",
       ParameterTextEnd::data_second_label, 1, 0, 0, 0},
      {"no index record", data, ParameterTextEnd::index_number, 1, 0, 0, 0},
      {"index name missing", data + "1", ParameterTextEnd::index_name, 1, 1, 0, 0},
      {"index numbers with a word", data + "1 I.IDX 6 0 0 one", ParameterTextEnd::index_numbers, 1, 1, 0, 0},
      {"index segments above 7", data + "1 I.IDX 6 0 0 1 0 0 0 0 8 k", ParameterTextEnd::count_out_of_range, 1, 1,
       0, 0},
      {"members past the key count", data + "1 I.IDX 6 0 0 2 0 0 0 0 1 k", ParameterTextEnd::count_out_of_range, 1,
       1, 0, 0},
      {"negative member count", data + "1 I.IDX 6 0 0 -1 0 0 0 0 1 k", ParameterTextEnd::count_out_of_range, 1, 1,
       0, 0},
      {"index label missing", data + "1 I.IDX 6 0 0 1 0 0 0 0 1", ParameterTextEnd::index_label, 1, 1, 0, 0},
      {"segment record short", data + "1 I.IDX 6 0 0 1 0 0 0 0 1 k\n  0 6", ParameterTextEnd::segment, 1, 1, 0, 0},
      {"no member record", data + index, ParameterTextEnd::member_numbers, 1, 1, 0, 1},
      {"member segments above 7", data + index + "2 8 0 1 0 0 9 k", ParameterTextEnd::count_out_of_range, 1, 1, 1,
       0},
      {"member label missing", data + index + "2 8 0 1 0 0 1", ParameterTextEnd::member_label, 1, 1, 1, 0},
      {"member segment missing", data + index + "2 8 0 1 0 0 1 k\n", ParameterTextEnd::segment, 1, 1, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ParameterDescription d = isam_describe_parameter_text(row.text);
    EXPECT_EQ(d.text_end, row.end);
    ASSERT_EQ(d.data_files.size(), row.data_files);
    // The checks go only as deep as the text got. Going on would call back() on an empty vector,
    // which is undefined.
    if (row.data_files == 0) continue;
    const DataFileDescription& last_data = d.data_files.back();
    ASSERT_EQ(last_data.index_files.size(), row.index_files);
    if (row.index_files == 0) continue;
    const IndexFileDescription& last_index = last_data.index_files.back();
    ASSERT_EQ(last_index.members.size(), row.members);
    // Once a member record has begun, its segments are the ones looked at, not the host's. With
    // the member's label missing the answer is 0, although the host has its one segment.
    const KeyDescription& last_key = row.members == 0 ? last_index.host : last_index.members.back();
    EXPECT_EQ(last_key.segments.size(), row.segments);
  }
}

// Names and labels are read whole, however long: the open refuses them, for
// the record's number, where the reading of the file refused them before.
TEST(ParameterDescription, LongNamesAndLabelsAreReadWholeAndRefusedByTheOpen) {
  // Both are past what the open accepts, which is 63 characters for a file name and 511 for a
  // label. The reader has no such limit and must not cut them.
  const std::string name(70, 'N');
  const std::string label(600, 'L');
  const ParameterDescription d =
      isam_describe_parameter_text("8 0 1 1\n1 " + name + " 20 0 1 0 " + label + " b\n");
  ASSERT_EQ(d.text_end, ParameterTextEnd::complete);
  ASSERT_EQ(d.data_files.size(), 1u);
  EXPECT_EQ(d.data_files[0].file_name, name);
  EXPECT_EQ(d.data_files[0].first_label, label);
  // The label is too long as well, but the name is what gets reported. No file of that name exists
  // either, and the status is still not that of a failed open.
  EXPECT_EQ(isam_open_description(d), status::name_too_long);
  EXPECT_EQ(isam_status_file, 1);
}

// Gives each test a fresh set of files and makes their directory the current one. The order of the
// members matters: in_dir is built from dir's path, so dir must be declared first, and it is
// destroyed last.
class DescriptionOpen : public ::testing::Test {
 protected:
  void SetUp() override { shop::create_files(dir.path()); }
  void TearDown() override { static_cast<void>(isam_close()); }  // cleanup: a test may leave the set open
  TempDir dir;
  ScopedChdir in_dir{dir.path()};
};

// A set opened from a description is the set its file opens, and it works:
// records go in and are found through the keys.
TEST_F(DescriptionOpen, OpensTheSameSetAsTheFileAndWorks) {
  const ParameterDescription d = isam_describe_parameter_text(shop::parameter_text(1));
  ASSERT_EQ(isam_open_description(d), 0) << isam_status << " " << isam_status_file;
  // The header declares 5 index numbers and 2 data files, and the open adds 3 blocks of its own: 5
  // + 2 + 3 = 10.
  EXPECT_EQ(file_count, 10);
  // Item keys 2 to 5 include member 3, which has no file of its own. The -1 ends the list.
  EXPECT_EQ(std::vector<FileNumber>(key_list[0], key_list[0] + 5), (std::vector<FileNumber>{2, 3, 4, 5, -1}));
  EXPECT_STREQ(index_labels[3].text, "name");
  EXPECT_STREQ(data_file_labels[1].second, "customer-file");
  Bytes record = shop::customer_record(5, "x");
  ASSERT_EQ(isam_add_record(shop::customers, record.data()), 0);
  Bytes found(record.size(), 0);
  // Reading through the index number rather than the data file shows that the add also entered the
  // key there.
  ASSERT_EQ(isam_first_record(shop::customer_number, found.data()), 0);
  EXPECT_EQ(found, record);
  ASSERT_EQ(isam_close(), 0);
}

// A description whose records stop short of its counts opens as a text that
// gives out there: the record missing is reported incomplete.
TEST_F(DescriptionOpen, RecordsMissingFromADescriptionAreIncomplete) {
  const ParameterDescription whole = isam_describe_parameter_text(shop::parameter_text(1));
  // A cut takes records away but leaves the counts that announce them, so the open can notice the
  // gap only by comparing the two.
  struct Row {
    const char* name;
    void (*cut)(ParameterDescription&);
    std::int16_t status;
    FileNumber file;
  };
  // The file reported depends on the record missing. A data record gives the data number read last
  // (0), an index record the place of the key within its data file (0 for the first), a member
  // record the host's number plus its place (2 + 1 = 3), and a segment the number of its key (6).
  const Row rows[] = {
      {"second data file", [](ParameterDescription& d) { d.data_files.pop_back(); }, status::data_record_incomplete,
       0},
      {"customers' index", [](ParameterDescription& d) { d.data_files[1].index_files.clear(); },
       status::index_record_incomplete, 0},
      {"member of the items' index", [](ParameterDescription& d) { d.data_files[0].index_files[0].members.clear(); },
       status::member_record_incomplete, 3},
      {"segment of the customers' key",
       [](ParameterDescription& d) { d.data_files[1].index_files[0].host.segments.clear(); },
       status::segment_record_incomplete, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row cuts a fresh copy, so that no row inherits the damage of the one before.
    ParameterDescription d = whole;
    row.cut(d);
    EXPECT_EQ(isam_open_description(d), row.status);
    EXPECT_EQ(isam_status_file, row.file);
    // A null pointer here means that no set is open. If a failed open left one behind, the next
    // row would get the status for a second open instead of its own.
    EXPECT_EQ(control_blocks, nullptr) << "the set stayed open";
  }
}

}  // namespace
