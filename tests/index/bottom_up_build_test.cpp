// A member built bottom-up from sorted keys against the same keys added one
// by one in ascending order: the same shape and headers, a sound tree, and
// one the engine goes on inserting into, deleting from and searching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "index/index_bottom_up.h"
#include "index/index_engine.h"
#include "tests/index/index_fixture.h"

namespace {

constexpr std::int16_t append_split = 1;

struct Case {
  std::uint16_t node_length;
  std::uint16_t extension;
  std::uint8_t duplicates;
  std::uint32_t keys;
};

class BottomUpBuildTest : public IndexTest {
 protected:
  // Key values 10, 20, 30, ... so that later insertions fall between them;
  // records 100 apart.
  static Key key_of(std::uint32_t i) { return make_key(10 * (i + 1), small_key, 0); }
  static RecordOffset record_of(std::uint32_t i) { return 1000 + 100 * i; }

  // The file built by the engine, one ascending key at a time.
  Bytes build_by_insertion(const Case& c) {
    make_index("BYKEY", c.node_length, {{small_key, 0, c.duplicates}}, c.extension);
    start_layer(8, 4);
    open_index();
    for (std::uint32_t i = 0; i < c.keys; ++i) {
      Key key = key_of(i);
      EXPECT_EQ(index_add_key(0, key.data(), record_of(i), append_split), 0) << i;
    }
    stop_layer();
    return read_file_bytes(path);
  }

  // The same keys built bottom-up into a fresh file; the file is left at `path`.
  Bytes build_bottom_up(const Case& c) {
    make_index("BOTTOMUP", c.node_length, {{small_key, 0, c.duplicates}}, c.extension);
    Bytes bytes = read_file_bytes(path);
    FileHeader host;
    decode_file_header(bytes.data(), host);
    bytes.resize(static_cast<std::size_t>(host.last_used_byte) + 1);
    std::vector<Key> keys;
    for (std::uint32_t i = 0; i < c.keys; ++i) keys.push_back(key_of(i));
    std::uint32_t expected_position = static_cast<std::uint32_t>(bytes.size());
    const std::string error = build_member_bottom_up(
        host, host, keys.size(),
        [&](std::size_t i, std::uint32_t& record) {
          record = record_of(static_cast<std::uint32_t>(i));
          return keys[i].data();
        },
        [&](std::uint32_t position, const std::uint8_t* node) {
          EXPECT_EQ(position, expected_position);
          expected_position += c.node_length;
          bytes.insert(bytes.end(), node, node + c.node_length);
          return true;
        });
    EXPECT_EQ(error, "");
    bytes.resize(std::max<std::size_t>(bytes.size(), host.physical_end + 1u), 0xFF);
    encode_file_header(host, bytes.data());
    write_file_bytes(path, bytes);
    return bytes;
  }

  TreeShape shape_of_open_member() {
    std::vector<TreeFinding> findings;
    TreeShape shape;
    index_check_member(0, findings, &shape);
    return shape;
  }

  // Every key of the member in key order, with its record.
  std::vector<std::pair<Key, RecordOffset>> walk() {
    std::vector<std::pair<Key, RecordOffset>> keys;
    Key out(small_key);
    for (RecordOffset r = index_first_key(0, out.data()); r != 0; r = index_next_key(0, out.data()))
      keys.emplace_back(out, r);
    return keys;
  }

  static Key stored(Key key, RecordOffset record, std::uint8_t duplicates) {
    if (duplicates == 1) put_u32_be(key.data() + small_key - 4, record);
    return key;
  }
};

// Node length 128 with 8-byte keys: 9 leaf slots (8 entries and the high
// key), so thousands of keys make three and four levels.
const Case cases[] = {
    {128, 128, 0, 0},    {128, 128, 0, 1},     {128, 128, 0, 8},    {128, 128, 0, 9},
    {128, 128, 0, 500},  {128, 2048, 0, 5000}, {128, 128, 1, 9},    {128, 2048, 1, 3000},
    {512, 512, 0, 4000}, {512, 4096, 1, 777},
};

TEST_F(BottomUpBuildTest, GivesTheTreeAndHeadersOfAscendingInsertions) {
  for (const Case& c : cases) {
    SCOPED_TRACE("node " + std::to_string(c.node_length) + " extension " + std::to_string(c.extension) +
                 " duplicates " + std::to_string(c.duplicates) + " keys " + std::to_string(c.keys));
    const Bytes inserted = build_by_insertion(c);
    start_layer(8, 4);
    open_index();
    const TreeShape by_insertion = shape_of_open_member();
    stop_layer();
    FileHeader by_key;
    decode_file_header(inserted.data(), by_key);

    const Bytes built = build_bottom_up(c);
    FileHeader bottom_up;
    decode_file_header(built.data(), bottom_up);
    EXPECT_EQ(built.size(), inserted.size());
    EXPECT_EQ(bottom_up.entry_count, by_key.entry_count);
    EXPECT_EQ(bottom_up.last_used_byte, by_key.last_used_byte);
    EXPECT_EQ(bottom_up.physical_end, by_key.physical_end);
    EXPECT_EQ(bottom_up.root_node == 0, by_key.root_node == 0);

    start_layer(8, 4);
    open_index();
    EXPECT_EQ(check_member(0), "");
    const TreeShape shape = shape_of_open_member();
    EXPECT_EQ(shape.levels, by_insertion.levels);
    EXPECT_EQ(shape.nodes, by_insertion.nodes);
    EXPECT_EQ(shape.keys_held, by_insertion.keys_held);
    stop_layer();
  }
}

TEST_F(BottomUpBuildTest, TheEngineGoesOnAddingDeletingAndFindingInTheBuiltTree) {
  for (const Case& c : {Case{128, 128, 0, 3000}, Case{128, 2048, 1, 2000}}) {
    SCOPED_TRACE("duplicates " + std::to_string(c.duplicates));
    build_bottom_up(c);
    start_layer(8, 4);
    open_index();
    std::vector<std::pair<Key, RecordOffset>> expected;
    for (std::uint32_t i = 0; i < c.keys; ++i)
      expected.emplace_back(stored(key_of(i), record_of(i), c.duplicates), record_of(i));
    EXPECT_TRUE(walk() == expected) << "the walk in key order is the sorted input";

    // Keys between the built ones go into full leaves and split them (and
    // their parents); every third built key goes.
    for (std::uint32_t i = 0; i < c.keys; ++i) {
      if (i % 2 == 0) {
        Key between = make_key(10 * (i + 1) + 5, small_key, 0);
        ASSERT_EQ(index_add_key(0, between.data(), 7 + i, 0), 0) << i;
        expected.emplace_back(stored(between, 7 + i, c.duplicates), 7 + i);
      }
      if (i % 3 == 0) {
        Key gone = key_of(i);
        ASSERT_EQ(index_delete_key(0, gone.data(), record_of(i)), 0) << i;
        const Key gone_stored = stored(gone, record_of(i), c.duplicates);
        expected.erase(std::find_if(expected.begin(), expected.end(),
                                    [&](const auto& e) { return e.first == gone_stored; }));
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(check_member(0), "");
    EXPECT_TRUE(walk() == expected);
    EXPECT_EQ(header_on_disk().entry_count, expected.size());
    if (c.duplicates == 0) {
      for (const auto& [key, record] : expected) {
        Key target = key;
        ASSERT_EQ(index_find_equal(0, target.data()), record);
      }
      Key gone = key_of(3);
      EXPECT_EQ(index_find_equal(0, gone.data()), 0u);
    }
    stop_layer();
  }
}

}  // namespace
