// The engine against a model: random additions and deletions, with and
// without duplicates, under both key types, in nodes small enough that the
// trees grow four and more levels high; after every batch every search, both
// walks and the structure check must agree with the model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "file/status_codes.h"
#include "index/index_engine.h"
#include "tests/index/index_fixture.h"
#include "tests/index/key_model.h"

namespace {

// Each operation goes to the engine and to a std::map side by side: the map predicts the status,
// and it changes only when the engine should have changed. key_for builds the key bytes for both,
// so the engine's key order is held against the map's comparator on equal terms. After a batch,
// the verify methods read the contents back through walks and searches and compare the entry
// counts in memory and on disk. The choices come from one generator seeded by the case, so a
// failing run can be repeated.
struct ModelCase {
  const char* name;
  std::uint8_t key_type;
  std::uint8_t duplicates;
  int buffers;
  std::uint16_t mode;       // file mode: 0 exclusive, 1 shared
  std::int16_t split_mode;  // -1: a random mode for each addition
  unsigned seed;
};

class ModelTest : public IndexTest, public ::testing::WithParamInterface<ModelCase> {
 protected:
  static constexpr std::uint16_t node_length = 128;
  static constexpr int key_length = 8;

  void SetUp() override {
    IndexTest::SetUp();
    const ModelCase& c = GetParam();
    // The comparator must be in place before the first key goes in, because a std::map sorts by
    // the one it holds and the default is key type 0.
    model = KeyModel(ModelOrder{c.key_type});
    rng.seed(c.seed);
    start_layer(c.buffers, 1);
    // The file's extension is 512 bytes, the length of four nodes.
    make_index("I", node_length, {{key_length, c.key_type, c.duplicates}}, 512);
    open_index(0, c.mode);
  }

  // A key of the member: with duplicates its last 4 bytes hold the record.
  Key key_for(std::uint32_t value, RecordOffset record) const {
    Key key = make_key(value, key_length, GetParam().key_type);
    // The record is big-endian under both key types. Type 1 compares from the last byte, so there
    // the record's lowest byte counts most: record 256 (00 00 01 00) sorts before record 1 (00 00
    // 00 01), whatever the values in front.
    if (GetParam().duplicates == 1) put_u32_be(key.data() + key_length - 4, record);
    return key;
  }

  void add(std::uint32_t value, RecordOffset record) {
    Key key = key_for(value, record);
    // A copy from before the call, so the model is searched with the key as built, whatever the
    // engine leaves in the buffer.
    Key probe = key;
    std::int16_t split = GetParam().split_mode;
    if (split < 0) split = static_cast<std::int16_t>(rng() % 3);
    const std::int16_t result = index_add_key(0, key.data(), record, split);
    const auto found = model.find(probe);
    // The map finds a key by its bytes alone. With duplicates these include the record, so only
    // the same value with the same record counts as present.
    if (found != model.end()) {
      ASSERT_EQ(result, status::duplicate_key) << "value " << value;
    } else {
      ASSERT_EQ(result, 0) << "value " << value << " io_status " << io_status;
      model.emplace(probe, record);
    }
  }

  void remove_some() {
    if (model.empty()) return;
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    Key key = it->first;
    const RecordOffset record = it->second;
    // Left out with duplicates, where the record is part of the key and a wrong one would not meet
    // an existing entry. The refusal must change nothing, so the model keeps its entry.
    if (GetParam().duplicates == 0 && rng() % 8 == 0) {
      // The key is there, but for another record.
      ASSERT_EQ(index_delete_key(0, key.data(), record + 1), status::key_other_record);
      return;
    }
    ASSERT_EQ(index_delete_key(0, key.data(), record), 0) << "io_status " << io_status;
    model.erase(it);
  }

  void remove_missing(std::uint32_t value) {
    const RecordOffset record = 1 + rng() % 1000;
    Key key = key_for(value, record);
    if (model.count(key) != 0) return;  // without duplicates: present for another record
    ASSERT_EQ(index_delete_key(0, key.data(), record), status::key_not_found);
  }

  std::string key_text(const std::uint8_t* key) const {
    std::ostringstream text;
    for (int i = 0; i < key_length; ++i) text << std::hex << int(key[i]) << ' ';
    return text.str();
  }

  void verify_walks() {
    std::uint8_t out[64];
    std::vector<std::pair<Key, RecordOffset>> forward;
    for (RecordOffset r = index_first_key(0, out); r != 0; r = index_next_key(0, out))
      forward.emplace_back(Key(out, out + key_length), r);
    // A walk returns 0 both at its end and on an error, so io_status has to tell the two apart
    // before the sizes are compared.
    ASSERT_EQ(io_status, 0);
    ASSERT_EQ(forward.size(), model.size());
    std::size_t i = 0;
    for (const auto& [k, r] : model) {
      ASSERT_EQ(forward[i].first, k) << "entry " << i;
      ASSERT_EQ(forward[i].second, r) << "entry " << i;
      ++i;
    }
    std::vector<std::pair<Key, RecordOffset>> backward;
    for (RecordOffset r = index_last_key(0, out); r != 0; r = index_previous_key(0, out))
      backward.emplace_back(Key(out, out + key_length), r);
    ASSERT_EQ(io_status, 0);
    ASSERT_EQ(backward.size(), model.size());
    i = 0;
    for (auto it = model.rbegin(); it != model.rend(); ++it, ++i) {
      ASSERT_EQ(backward[i].first, it->first) << "entry " << i << " from the end";
      ASSERT_EQ(backward[i].second, it->second);
    }
    // In an empty member index_last_key was the last call to use out, and it must have cleared the
    // first byte.
    if (model.empty()) {
      EXPECT_EQ(out[0], 0);
    }
  }

  // The iterator is the expected entry, and model.end() stands for no match. A failed assertion
  // leaves only this helper; the test stops later, at its ASSERT_NO_FATAL_FAILURE.
  void expect_found(RecordOffset got, const std::uint8_t* out, KeyModel::const_iterator it,
                    const char* what, const Key& target) {
    SCOPED_TRACE(std::string(what) + " target " + key_text(target.data()));
    ASSERT_EQ(io_status, 0);
    if (it == model.end()) {
      ASSERT_EQ(got, 0u);
      return;
    }
    ASSERT_EQ(got, it->second);
    ASSERT_EQ(Key(out, out + key_length), it->first);
  }

  void verify_searches(int targets) {
    for (int n = 0; n < targets; ++n) {
      Key target;
      // Even rounds take a key that is present, where at least and greater, or less and at most,
      // must differ. Odd rounds, and all rounds on an empty model, take a random key.
      if (!model.empty() && n % 2 == 0) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        target = it->first;
      } else {
        // The 20 extra values lie beyond any that were added, so some targets can fall past the
        // last key.
        target = key_for(static_cast<std::uint32_t>(rng() % (value_range + 20)),
                         static_cast<RecordOffset>(rng() % 2000));
      }
      std::uint8_t out[64];
      const auto equal = model.find(target);
      RecordOffset got = index_find_equal(0, target.data());
      ASSERT_EQ(io_status, 0);
      ASSERT_EQ(got, equal == model.end() ? 0u : equal->second);

      // Filled with a nonzero byte, so that a 0 in out[0] after a failed search must come from the
      // engine.
      std::memset(out, 0xAA, sizeof out);
      got = index_find_at_least(0, target.data(), out);
      expect_found(got, out, model.lower_bound(target), "at least", target);
      if (model.lower_bound(target) == model.end()) {
        EXPECT_EQ(out[0], 0);
      }

      got = index_find_greater(0, target.data(), out);
      expect_found(got, out, model.upper_bound(target), "greater", target);

      // The entry before lower_bound is the largest one below the target. With keys 10 and 20,
      // target 20 gives 10; target 10 gives begin(), which has nothing before it and is passed on
      // as end().
      auto below = model.lower_bound(target);
      got = index_find_less(0, target.data(), out);
      expect_found(got, out, below == model.begin() ? model.end() : std::prev(below), "less", target);

      // upper_bound steps past an equal key, so the entry before it may be the target itself: with
      // keys 10 and 20, target 20 gives 20.
      auto at_most = model.upper_bound(target);
      got = index_find_at_most(0, target.data(), out);
      expect_found(got, out, at_most == model.begin() ? model.end() : std::prev(at_most), "at most",
                   target);
    }
  }

  void verify_structure() {
    EXPECT_EQ(check_member(0), "");
    // The count is checked in the open file's control block and again on disk, so a header changed
    // only in memory fails the second check.
    EXPECT_EQ(control_blocks[0].header_image.entry_count, model.size());
    EXPECT_EQ(header_on_disk(0).entry_count, model.size());
  }

  std::uint32_t value_range = 1500;
  KeyModel model;
  // Operations, split modes and search targets share this generator, so one more or one fewer draw
  // changes everything after it.
  std::mt19937 rng;
};

TEST_P(ModelTest, AgreesWithTheModelAfterEveryBatch) {
  const bool duplicates = GetParam().duplicates == 1;
  if (duplicates) value_range = 200;  // many records per key
  std::uint32_t height = 0;
  for (int batch = 0; batch < 14; ++batch) {
    // Growing first, then mostly shrinking, then growing again.
    const int add_share = batch < 6 ? 75 : batch < 10 ? 30 : 65;
    for (int op = 0; op < 220; ++op) {
      const std::uint32_t value = static_cast<std::uint32_t>(rng() % value_range);
      const int choice = static_cast<int>(rng() % 100);
      if (choice < add_share) {
        // Without duplicates the record follows from the value, so adding a value again repeats
        // the same pair and must be refused.
        const RecordOffset record =
            duplicates ? static_cast<RecordOffset>(1 + rng() % 2000) : value * 7 + 1;
        ASSERT_NO_FATAL_FAILURE(add(value, record));
      } else if (choice < add_share + 5) {
        ASSERT_NO_FATAL_FAILURE(remove_missing(value));
      } else {
        ASSERT_NO_FATAL_FAILURE(remove_some());
      }
    }
    SCOPED_TRACE("batch " + std::to_string(batch));
    ASSERT_NO_FATAL_FAILURE(verify_walks());
    ASSERT_NO_FATAL_FAILURE(verify_searches(25));
    ASSERT_NO_FATAL_FAILURE(verify_structure());
    // Count the levels on the leftmost path.
    std::uint32_t levels = 0;
    for (std::uint32_t position = control_blocks[0].header_image.root_node; position != 0; ++levels) {
      const NodeHeader node = node_on_disk(position);
      // Leaving here skips the increment, so levels counts interior nodes only and the leaf is
      // added below: a lone root leaf gives height 1.
      if (node.leaf_flag == 1) break;
      const Bytes bytes = node_bytes(position, node_length);
      position = get_u32(bytes.data() + 14);
    }
    height = std::max(height, levels + 1);
  }
  // The greatest height after any batch counts, not the last one.
  EXPECT_GE(height, 4u);
}

// SharedDuplicates also runs with key type 1, three buffers and random split modes, which its name
// does not say.
const ModelCase model_cases[] = {
    {"Type0", 0, 0, 8, 0, 0, 11},
    {"Type1", 1, 0, 8, 0, 0, 12},
    {"Type0Duplicates", 0, 1, 8, 0, 0, 13},
    {"Type1Duplicates", 1, 1, 8, 0, 0, 14},
    {"Type0ThreeSlots", 0, 0, 3, 0, 0, 15},
    {"Type1DuplicatesThreeSlots", 1, 1, 3, 0, 0, 16},
    {"RandomSplitModes", 0, 0, 5, 0, -1, 17},
    {"Shared", 0, 0, 4, 1, 0, 18},
    {"SharedDuplicates", 1, 1, 3, 1, -1, 19},
};

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Members, ModelTest, ::testing::ValuesIn(model_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
