// Adds into a set whose index file is nearly as large as the format's
// offsets allow (2^31 - 1): the tree grows into the last nodes that fit, and
// the add whose split needs one more node is refused with 39 and taken back
// whole, the set staying usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/record_space.h"
#include "file/status_codes.h"
#include "index/check_tree.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "tests/file/sparse_file.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/test_support.h"

namespace {

// What the structure check finds, apart from splits not yet entered in the
// level above: the engine leaves one when the node for a new root cannot be
// had, and searches pass it as they pass any split in progress.
std::string findings_of(FileNumber data_file) {
  std::string text;
  for (int i = 0; i < max_keys_per_file && key_list[data_file][i] != -1; ++i) {
    std::vector<TreeFinding> findings;
    index_check_member(key_list[data_file][i], findings);
    for (const TreeFinding& f : findings)
      if (!f.searches_unaffected) text += "key " + std::to_string(key_list[data_file][i]) + ": " + f.message + "; ";
  }
  return text;
}

std::string tag_of(int i) {
  std::string tag = "T000";
  tag[1] = static_cast<char>('0' + i / 100 % 10);
  tag[2] = static_cast<char>('0' + i / 10 % 10);
  tag[3] = static_cast<char>('0' + i % 10);
  return tag;
}

// Adds tagged records until one is refused; returns how many went in.
int add_until_refused(int& next, Bytes& refused) {
  int added = 0;
  for (int tries = 0; tries < 400; ++tries, ++next) {
    Bytes record = shop::item_record({"C" + std::to_string(next), "item", tag_of(next), 0});
    const std::int16_t rc = isam_add_record(shop::items, record.data());
    if (rc != 0) {
      EXPECT_EQ(rc, status::file_space_full);
      EXPECT_EQ(isam_status_file, shop::item_tag);
      refused = record;
      ++next;
      return added;
    }
    ++added;
  }
  ADD_FAILURE() << "no add was refused";
  return added;
}

TEST(FileLimit, AnIndexNearTheLargestOffsetRefusesTheSplitThatWouldPassItAndTheAddIsTakenBack) {
  struct Case {
    const char* name;
    int nodes;  // 128-byte nodes that fit below 2^31 - 1
  };
  // Two nodes: the first root and one half of its split; the new root above
  // them is refused, after the leaf was split. Three: the root's split
  // completes, and the next leaf split is refused before it changes a node.
  const Case cases[] = {{"room for two nodes", 2}, {"room for three nodes", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedChdir in_dir(dir.path());
    shop::create_files(dir.path());
    // Growth by 4096 bytes would pass the limit at once.
    const std::string tags = dir.file("ITEMTAG.IDX");
    const std::int32_t used = static_cast<std::int32_t>(largest_file_offset - 128u * c.nodes);
    patch_header_at_start(tags, 0, [&](FileHeader& h) {
      h.last_used_byte = used;
      h.physical_end = static_cast<std::uint32_t>(used);
      h.extension_size = 4096;
    });
    set_file_length(tags, used + 1u);

    ASSERT_EQ(isam_open("ZK$.P"), 0);
    EXPECT_EQ(isam_lock(0), 0);
    int next = 0;
    Bytes refused;
    const int added = add_until_refused(next, refused);
    ASSERT_GT(added, 2);

    // Nothing of the refused add is left: no key, no record, the slot on the chain.
    EXPECT_EQ(data_and_indexes_disagree(shop::items), "");
    EXPECT_EQ(findings_of(shop::items), "");
    EXPECT_EQ(entry_count(shop::items), static_cast<std::uint32_t>(added));
    EXPECT_EQ(entry_count(shop::item_tag), static_cast<std::uint32_t>(added));
    EXPECT_EQ(entry_count(shop::item_code), static_cast<std::uint32_t>(added));
    const RecordOffset given_back = lookup_file(shop::items)->header_image.deleted_chain_head;
    EXPECT_NE(given_back, 0u);
    Bytes found(shop::item_length);
    EXPECT_EQ(isam_find_record(shop::item_code, refused.data(), found.data()), status::no_record);

    const FileHeader header = header_at_start(tags);
    EXPECT_EQ(header.last_used_byte, static_cast<std::int32_t>(largest_file_offset)) << "every node that fits is used";
    EXPECT_EQ(header.physical_end, largest_file_offset);
    EXPECT_EQ(file_length(tags), std::uintmax_t{largest_file_offset} + 1);

    // A record with no tag needs no node of that index: it goes in, into the
    // slot given back.
    Bytes untagged = shop::item_record({"U1", "plain", "", 0});
    ASSERT_EQ(isam_add_record(shop::items, untagged.data()), 0);
    EXPECT_EQ(current_record_offset[shop::items], given_back);
    ASSERT_EQ(isam_close(), 0);

    // Opened again, the index takes what still fits in its leaves, refuses
    // the rest the same way, and stays in step.
    ASSERT_EQ(isam_open("ZK$.P"), 0);
    EXPECT_EQ(isam_lock(0), 0);
    const int more = add_until_refused(next, refused);
    EXPECT_EQ(data_and_indexes_disagree(shop::items), "");
    EXPECT_EQ(findings_of(shop::items), "");
    EXPECT_EQ(entry_count(shop::items), static_cast<std::uint32_t>(added + 1 + more));
    EXPECT_EQ(header_at_start(tags).last_used_byte, static_cast<std::int32_t>(largest_file_offset));
    EXPECT_EQ(file_length(tags), std::uintmax_t{largest_file_offset} + 1);
    ASSERT_EQ(isam_close(), 0);
  }
}

}  // namespace
