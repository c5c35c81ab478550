// Finds in an index file that nobody else may write search each node where
// the file's mapping holds it instead of copying it into the pool. They must
// answer exactly as the searches in pool slots do (those of the same file
// opened shared, which never search in place), report the same damage the
// same way, end a read failure or a file cut behind the handle with a status
// and never a crash, and leave the pool as it was.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "file/positioned_io.h"
#include "file/status_codes.h"
#include "index/index_engine.h"
#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "tests/index/index_fixture.h"
#include "tests/support/mapped_bytes.h"

namespace {

constexpr std::uint16_t long_file_node = 512;
// Some 400 leaves in three levels: a file several times as long as a
// handle's read-ahead buffer, which would otherwise hold all of it.
constexpr std::uint32_t long_file_keys = 12000;

// What one search gave, everything a caller can see of it.
struct Answer {
  RecordOffset offset = 0;
  std::int16_t status = 0;
  Key out;
  std::int16_t entry = 0;
  std::uint32_t node = 0;
  bool operator==(const Answer&) const = default;
};

struct Search {
  const char* name;
  std::function<RecordOffset(const std::uint8_t*, std::uint8_t*)> run;
};

const Search searches[] = {
    {"equal", [](const std::uint8_t* t, std::uint8_t*) { return index_find_equal(0, t); }},
    {"at least", [](const std::uint8_t* t, std::uint8_t* o) { return index_find_at_least(0, t, o); }},
    {"greater", [](const std::uint8_t* t, std::uint8_t* o) { return index_find_greater(0, t, o); }},
    {"less", [](const std::uint8_t* t, std::uint8_t* o) { return index_find_less(0, t, o); }},
    {"at most", [](const std::uint8_t* t, std::uint8_t* o) { return index_find_at_most(0, t, o); }},
};

class InPlaceSearchTest : public IndexTest {
 protected:
  // Keys 10, 20, ... in a shuffled order (so that the leaves are not all
  // full), record offset 1000 + the value; the file is then closed.
  void build(IndexMemberGeometry member) {
    geometry = member;
    make_index("I", long_file_node, {member});
    start_layer(8, 4);
    open_index();
    std::vector<std::uint32_t> values;
    for (std::uint32_t v = 1; v <= long_file_keys; ++v) values.push_back(10 * v);
    std::shuffle(values.begin(), values.end(), std::mt19937(5));
    for (std::uint32_t v : values) {
      Key key = key_of(v, v);
      ASSERT_EQ(index_add_key(0, key.data(), 1000 + v, 0), 0) << v;
    }
    ASSERT_EQ(height_on_disk(long_file_node), 3);
    stop_layer();
  }
  // The key of a value; with duplicates its last 4 bytes hold the record
  // offset, most significant first, as the engine compares them.
  Key key_of(std::uint32_t value, std::uint32_t record_value) const {
    Key key = make_key(value, geometry.key_length, geometry.key_type);
    if (geometry.duplicate_flag == 1) {
      const std::uint32_t record = record_value == 0 ? 0 : 1000 + record_value;
      for (int i = 0; i < 4; ++i) key[static_cast<std::size_t>(small_key - 4 + i)] = static_cast<std::uint8_t>(record >> (24 - 8 * i));
    }
    return key;
  }

  // Opens the file exclusive and reads nodes until its handle maps the file
  // (a handle maps only after many scattered reads), or opens it shared.
  void open(bool shared) {
    start_layer(8, 4);
    open_index(0, shared ? mode_shared : 0);
    if (shared) return;
    FileControlBlock* host = &control_blocks[0];
    const std::uint32_t first = 4 * long_file_node;
    const std::uint32_t last = static_cast<std::uint32_t>(host->header_image.last_used_byte + 1) - long_file_node;
    std::uint8_t bytes[long_file_node];
    for (int i = 0; i < 2100; ++i)
      ASSERT_EQ(file_io(Transfer::read, host, i % 2 == 0 ? last : first, bytes, long_file_node), 0);
    ASSERT_GT(mapped_bytes(path), 0u) << "the handle did not map the file";
  }

  // Every search of every target: each key's value, the values between and
  // around them.
  // (kinds: the first so many of `searches`.)
  std::vector<Answer> search_everything(std::size_t kinds = std::size(searches)) {
    std::vector<Answer> answers;
    for (std::uint32_t v = 0; v <= 10 * long_file_keys + 10; v += 5) {
      for (std::size_t k = 0; k < kinds; ++k) {
        const Search& s = searches[k];
        Key target = key_of(v, v % 10 == 0 ? v : 0);
        std::uint8_t out[small_key] = {};
        Answer a;
        a.offset = s.run(target.data(), out);
        a.status = io_status;
        a.out = Key(out, out + small_key);
        a.entry = control_blocks[0].current_index_entry;
        a.node = control_blocks[0].current_node;
        answers.push_back(a);
      }
    }
    return answers;
  }

  struct SlotState {
    std::uint32_t position;
    FileNumber file;
    std::uint16_t stamp;
    bool operator==(const SlotState&) const = default;
  };
  static std::vector<SlotState> pool_state() {
    std::vector<SlotState> state;
    for (int i = 0; i < node_buffer_count; ++i)
      state.push_back({node_pool[i].node_position, node_pool[i].file_number, node_pool[i].buffer_stamp});
    return state;
  }

  IndexMemberGeometry geometry;
};

const IndexMemberGeometry members[] = {{small_key, 0, 0}, {small_key, 1, 0}, {small_key, 0, 1}};

TEST_F(InPlaceSearchTest, FindsAnswerAsTheSearchesInPoolSlotsDoAndLeaveThePoolAlone) {
  for (const IndexMemberGeometry& member : members) {
    SCOPED_TRACE("key type " + std::to_string(member.key_type) + ", duplicates " +
                 std::to_string(member.duplicate_flag));
    ASSERT_NO_FATAL_FAILURE(build(member));
    ASSERT_NO_FATAL_FAILURE(open(true));
    const std::vector<Answer> in_slots = search_everything();
    stop_layer();
    ASSERT_NO_FATAL_FAILURE(open(false));
    const std::vector<Answer> in_place = search_everything();
    ASSERT_EQ(in_place.size(), in_slots.size());
    for (std::size_t i = 0; i < in_place.size(); ++i)
      EXPECT_EQ(in_place[i], in_slots[i]) << searches[i % 5].name << " of target " << i / 5 * 5;

    // Exact and at-least finds only search (the others also step through
    // the pool): in place, they leave every slot as it was, but for a node
    // in the file's last page, which the mapping cannot vouch for (a cut
    // inside that page would go unseen) and which is read into the pool.
    const std::vector<SlotState> before = pool_state();
    std::uint8_t out[small_key];
    for (std::uint32_t v = 5; v <= 10 * long_file_keys; v += 35) {
      Key target = key_of(v, 0);
      // What they find the other tests compare; here only where they looked.
      static_cast<void>(index_find_equal(0, target.data()));
      EXPECT_EQ(io_status, 0);
      static_cast<void>(index_find_at_least(0, target.data(), out));
      EXPECT_EQ(io_status, 0);
    }
    const std::vector<SlotState> after = pool_state();
    const std::uint64_t last_page = (read_file_bytes(path).size() - 1) / 4096 * 4096;
    int in_last_page = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] == before[i]) continue;
      EXPECT_GE(after[i].position, last_page) << "a find went through the pool for this node";
      ++in_last_page;
    }
    EXPECT_LE(in_last_page, 4096 / long_file_node);
    stop_layer();
  }
}

// Damage that the node checks report: in place, every find ends in the same
// status as in a slot, key by key.
TEST_F(InPlaceSearchTest, DamagedNodesEndInTheStatusesTheyEndInInASlot) {
  const struct {
    const char* name;
    int node;                  // 0 the root, 1 the first interior node below it, 2 a leaf
    std::uint32_t at;          // byte of the node
    std::vector<std::uint8_t> bytes;
    std::int16_t expected;
    std::size_t kinds = std::size(searches);  // fewer where the step back has a fatal error of its own
  } cases[] = {
      {"leaf key count too large", 2, 8, {200, 0}, status::bad_node},
      {"leaf bytes used disagree", 2, 10, {13, 0}, status::bad_node},
      {"negative leaf key count", 2, 8, {0xFF, 0xFF}, status::bad_node, 3},
      {"leaf flag neither 0 nor 1", 2, 12, {7}, status::bad_node},
      {"interior key count too large", 1, 8, {0xFF, 0x7F}, status::bad_node},
      {"right link off a node boundary", 2, 0, {5, 2, 0, 0}, status::bad_node_link},
      {"left link before the first node", 2, 4, {64, 0, 0, 0}, status::bad_node_link},
      {"child pointing past the end", 1, 14, {0, 0, 0, 0x7F}, status::bad_node_link},
  };
  ASSERT_NO_FATAL_FAILURE(build(members[0]));
  const Bytes sound = read_file_bytes(path);
  const std::uint32_t nodes[] = {header_on_disk().root_node, level_on_disk(1, long_file_node)[0],
                                 level_on_disk(2, long_file_node)[10]};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes(path, sound);
    patch_file(nodes[c.node] + c.at, [&](std::uint8_t* p) {
      for (std::size_t i = 0; i < c.bytes.size(); ++i) p[i] = c.bytes[i];
    });
    ASSERT_NO_FATAL_FAILURE(open(true));
    const std::vector<Answer> in_slots = search_everything(c.kinds);
    stop_layer();
    ASSERT_NO_FATAL_FAILURE(open(false));
    const std::vector<Answer> in_place = search_everything(c.kinds);
    stop_layer();
    ASSERT_EQ(in_place.size(), in_slots.size());
    bool reported = false;
    for (std::size_t i = 0; i < in_place.size(); ++i) {
      const std::string what = std::string(searches[i % c.kinds].name) + " of target " + std::to_string(i / c.kinds * 5);
      EXPECT_EQ(in_place[i].status, in_slots[i].status) << what;
      EXPECT_EQ(in_place[i].offset, in_slots[i].offset) << what;
      reported = reported || in_place[i].status == c.expected;
    }
    EXPECT_TRUE(reported) << "no find reported " << c.expected;
  }
}

// A failed read and a file cut behind the handle: a status, never a crash,
// and never a record read from bytes the file no longer has.
TEST_F(InPlaceSearchTest, AFailedReadAndACutFileEndInAShortRead) {
  ASSERT_NO_FATAL_FAILURE(build(members[0]));
  ASSERT_NO_FATAL_FAILURE(open(false));
  Key key = key_of(1230, 1230);
  for (FaultKind kind : {FaultKind::fail, FaultKind::short_transfer}) {
    inject_fault(FaultOperation::read, 1, kind);
    EXPECT_EQ(index_find_equal(0, key.data()), 0u);
    EXPECT_EQ(io_status, status::short_read);
    clear_faults();
    EXPECT_EQ(index_find_equal(0, key.data()), 1000u + 1230) << "the next find reads again";
  }

  // Cut inside a leaf a few pages before the end, so that the probe on the
  // file's last page no longer vouches for any byte.
  const std::vector<std::uint32_t> leaves = level_on_disk(2, long_file_node);
  const std::uint32_t cut_leaf = leaves[leaves.size() / 2];
  {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, cut_leaf + 100), 0);
    close(fd);
  }
  int short_reads = 0;
  for (std::uint32_t v = 10; v <= 10 * long_file_keys; v += 10) {
    Key target = key_of(v, v);
    const RecordOffset found = index_find_equal(0, target.data());
    if (io_status == status::short_read) {
      ++short_reads;
      continue;
    }
    ASSERT_NE(found, 0u) << v << " gave status " << io_status;
    EXPECT_EQ(found, 1000u + v);
  }
  EXPECT_GT(short_reads, 0) << "no find met the cut";
}

// A descent searched under one guard stands in for one read a node: a fault
// armed for a later read must meet the read it would have met had every
// node been read one by one (an armed fault makes every read do so).
TEST_F(InPlaceSearchTest, FindsCountTheReadsOfEveryNodeTheySearch) {
  ASSERT_NO_FATAL_FAILURE(build(members[0]));
  for (std::uint32_t v = 5; v <= 10 * long_file_keys; v += 1155) {
    SCOPED_TRACE(v);
    Key target = key_of(v, v % 10 == 0 ? v : 0);
    std::uint8_t out[small_key];
    for (const Search& s : searches) {
      SCOPED_TRACE(s.name);
      // Each from a fresh open, so that the steps after a search (less,
      // greater) find the pool as the other one found it.
      RecordOffset found[2] = {};
      long long reads[2] = {};
      for (int one_by_one = 0; one_by_one < 2; ++one_by_one) {
        ASSERT_NO_FATAL_FAILURE(open(false));
        clear_faults();
        if (one_by_one) inject_fault(FaultOperation::read, 1000000);  // far past this find
        found[one_by_one] = s.run(target.data(), out);
        reads[one_by_one] = fault_call_count(FaultOperation::read);
        clear_faults();
        stop_layer();
      }
      EXPECT_EQ(found[0], found[1]);
      EXPECT_EQ(reads[0], reads[1]);
      EXPECT_GE(reads[0], 3) << "the find read fewer nodes than the tree has levels";
    }
  }
}

// Writes held while flushes are deferred are not in the mapping, which
// shows the file as the system has it: finds must see them, before the
// flush and after it.
TEST_F(InPlaceSearchTest, FindsSeeKeysWhoseWritesAreHeld) {
  ASSERT_NO_FATAL_FAILURE(build(members[0]));
  ASSERT_NO_FATAL_FAILURE(open(false));
  const Bytes before = read_file_bytes(path);
  os_set_flush_deferred(true);
  // Between the keys there: into leaves all over the tree, some of them split.
  for (std::uint32_t v = 15; v <= 10 * long_file_keys; v += 40) {
    Key key = key_of(v, v);
    ASSERT_EQ(index_add_key(0, key.data(), 1000 + v, 0), 0) << v;
  }
  EXPECT_TRUE(read_file_bytes(path) == before) << "the writes were not held";
  for (bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "after the flush" : "held");
    if (flushed) os_set_flush_deferred(false);
    for (std::uint32_t v = 5; v <= 10 * long_file_keys; v += 5) {
      Key key = key_of(v, v);
      const bool there = v % 10 == 0 || (v >= 15 && (v - 15) % 40 == 0);
      ASSERT_EQ(index_find_equal(0, key.data()), there ? 1000 + v : 0u) << v;
      ASSERT_EQ(io_status, 0) << v;
    }
  }
  stop_layer();
}

}  // namespace
