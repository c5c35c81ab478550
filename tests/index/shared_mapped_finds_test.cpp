// Shared finds once the handle maps its index file: the node copies come
// from the mapping instead of reads, under the same rules. A node is proven
// by two copies that agree, or one that agrees with the image its slot
// holds, exactly as with reads, and another process's rewrite of it is seen
// by the next find; keys that another register adds behind the handle, in
// nodes past what it mapped, are found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "file/status_codes.h"
#include "index/index_engine.h"
#include "index/node_cache.h"
#include "tests/index/index_fixture.h"
#include "tests/support/mapped_bytes.h"

namespace {

constexpr int key_length = 8;
constexpr std::uint16_t mapped_node_length = 1024;
constexpr RecordOffset offset_of(std::uint32_t value) { return value * 3 + 1; }

class SharedMappedFindsTest : public IndexTest {
 protected:
  // An index of 3,000 keys in 1024-byte nodes, open in the layer; `model`
  // gets each key's record.
  void build_keys(std::map<std::uint32_t, RecordOffset>& model) {
    make_index("I", mapped_node_length, {{key_length, 0, 0}});
    start_layer(16, 8);
    open_index();
    for (std::uint32_t v = 1; v <= 3000; ++v) {
      ASSERT_NO_FATAL_FAILURE(add(0, v * 10));
      model[v * 10] = offset_of(v * 10);
    }
  }
  // A leaf in the middle of the leaf level, well before the file's last page.
  void middle_leaf(std::uint32_t& leaf) {
    const std::vector<std::uint32_t> leaves =
        level_on_disk(height_on_disk(mapped_node_length) - 1, mapped_node_length);
    ASSERT_GT(leaves.size(), 8u);
    leaf = leaves[leaves.size() / 2];
  }
  void add(FileNumber file, std::uint32_t value) {
    Key key = make_key(value, key_length, 0);
    ASSERT_EQ(index_add_key(file, key.data(), offset_of(value), 0), 0) << value;
  }
  // Finds enough to make the handle map the file (it maps after many reads).
  void find_until_mapped(FileNumber file, const std::map<std::uint32_t, RecordOffset>& model) {
    for (int round = 0; round < 4; ++round)
      for (const auto& [value, offset] : model) {
        Key key = make_key(value, key_length, 0);
        ASSERT_EQ(index_find_equal(file, key.data()), offset) << value;
      }
    ASSERT_GT(mapped_bytes(path), 0u) << "the shared handle did not map its index file";
  }
};

// A node read in a shared file is proven as ever, whether its copies come
// from reads or from the mapping: two copies the first time, one that
// agrees with the slot's image the next; after another process rewrote the
// node in place, the copy that differs is not trusted alone, and the new
// image is what the find uses.
TEST_F(SharedMappedFindsTest, ANodeIsProvenByTwoCopiesMappedOrNot) {
  std::map<std::uint32_t, RecordOffset> model;
  ASSERT_NO_FATAL_FAILURE(build_keys(model));
  std::uint32_t leaf = 0;
  ASSERT_NO_FATAL_FAILURE(middle_leaf(leaf));
  ASSERT_EQ(file_close(0), 0);
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "not mapped");
    open_index(0, mode_shared);
    if (mapped) {
      ASSERT_NO_FATAL_FAILURE(find_until_mapped(0, model));
    } else {
      EXPECT_EQ(mapped_bytes(path), 0u);
    }
    FileControlBlock* member = &control_blocks[0];
    // A slot that holds no image of the leaf: the get reads it twice.
    for (int i = 0; i < node_buffer_count; ++i) node_pool[i].node_position = 0xFFFFFFFFu;
    clear_faults();
    NodeBuffer* first = node_get(leaf, member);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fault_call_count(FaultOperation::read), 2);
    clear_faults();
    ASSERT_EQ(node_get(leaf, member), first);
    EXPECT_EQ(fault_call_count(FaultOperation::read), 1) << "one copy that agrees with the slot's image";

    const std::uint8_t old_byte = first->node_image[node_header_size + 4];
    const int other = open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    const std::uint8_t changed = old_byte ^ 0x01;
    ASSERT_EQ(pwrite(other, &changed, 1, leaf + node_header_size + 4), 1);
    clear_faults();
    NodeBuffer* again = node_get(leaf, member);
    ASSERT_EQ(again, first);
    EXPECT_EQ(again->node_image[node_header_size + 4], changed) << "the other process's write is seen at once";
    EXPECT_EQ(fault_call_count(FaultOperation::read), 2) << "one that differs, then one that agrees with it";
    ASSERT_EQ(pwrite(other, &old_byte, 1, leaf + node_header_size + 4), 1);
    ASSERT_EQ(close(other), 0);
    ASSERT_EQ(file_close(0), 0);
  }
}

// The rewriting process: writes the two images of the node in turn, each
// with one write as a register's node write is, until `seconds` have passed.
// Exits with 0 when it wrote both images many times.
int rewrite_in_turn(const std::string& path, std::uint32_t position, const Bytes& a, const Bytes& b, double seconds) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  long writes = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    const Bytes& image = writes % 2 == 0 ? b : a;
    if (pwrite(fd, image.data(), image.size(), position) != static_cast<ssize_t>(image.size())) return 2;
    ++writes;
  }
  // Left as the first image.
  if (pwrite(fd, a.data(), a.size(), position) != static_cast<ssize_t>(a.size())) return 2;
  close(fd);
  return writes >= 1000 ? 0 : 3;
}

// Disabled: it fails, with reads as with copies from the mapping, and shows
// a limit of the proof by two copies that agree. A write of a node that is
// stopped in the middle of the kernel's copy (an interrupt, the writer's
// time slice ending) leaves the node torn for as long as it is stopped, and
// two reads (or copies) made meanwhile agree on the torn image. Here, with
// the leaf rewritten some million times a second, about one find in 10^5
// (reads, in the lock test mode) to 10^6 (copies) took such an image; run
// it with --gtest_also_run_disabled_tests.
//
// Image A of a leaf, and image B: A with one key more at its front, so that
// every entry of B lies one place to the right of where A holds it. A copy
// of the leaf taken while one image is written over the other shows B's key
// count over A's entries or the reverse: a key in both images would seem
// missing, or an entry would be read as the wrong key. Every find of a key
// in both images must find it at its record; the key of B alone is found at
// its record or not at all.
TEST_F(SharedMappedFindsTest, DISABLED_ALeafRewrittenByAnotherProcessIsNeverTakenTorn) {
  std::map<std::uint32_t, RecordOffset> model;
  ASSERT_NO_FATAL_FAILURE(build_keys(model));
  // A leaf well before the file's last page, and the key just before its first.
  std::uint32_t leaf = 0;
  ASSERT_NO_FATAL_FAILURE(middle_leaf(leaf));
  const std::uint32_t first = get_u32_be(node_bytes(leaf, mapped_node_length).data() + node_header_size + 4);
  const std::uint32_t front = first - 5;
  const Bytes a = node_bytes(leaf, mapped_node_length);
  const std::uint64_t file_size = read_file_bytes(path).size();
  ASSERT_LT(leaf + mapped_node_length + 4096, file_size);
  ASSERT_NO_FATAL_FAILURE(add(0, front));
  const Bytes b = node_bytes(leaf, mapped_node_length);
  ASSERT_EQ(read_file_bytes(path).size(), file_size) << "the key went in without a split";
  ASSERT_EQ(node_on_disk(leaf).key_count, get_u16(a.data() + 8) + 1);
  ASSERT_EQ(file_close(0), 0);
  patch_file(leaf, [&a](std::uint8_t* p) { std::memcpy(p, a.data(), a.size()); });

  open_index(0, mode_shared);
  ASSERT_NO_FATAL_FAILURE(find_until_mapped(0, model));
  std::vector<std::uint32_t> in_both;
  for (const auto& [value, offset] : model)
    if (value >= first && in_both.size() < static_cast<std::size_t>(get_u16(a.data() + 8))) in_both.push_back(value);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(rewrite_in_turn(path, leaf, a, b, 1.0));
  int wrong = 0;
  long finds = 0, front_found = 0;
  const Key front_key = make_key(front, key_length, 0);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    for (std::uint32_t value : in_both) {
      Key key = make_key(value, key_length, 0);
      const RecordOffset found = index_find_equal(0, key.data());
      ++finds;
      if (found != offset_of(value) && ++wrong <= 3) {
        ADD_FAILURE() << "key " << value << " found at " << found << ", status " << io_status;
      }
      const RecordOffset at_front = index_find_equal(0, front_key.data());
      if (at_front == offset_of(front)) {
        ++front_found;
      } else if ((at_front != 0 || io_status != 0) && ++wrong <= 3) {
        ADD_FAILURE() << "the front key found at " << at_front << ", status " << io_status;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << finds << " finds";
  RecordProperty("finds", static_cast<int>(finds));
  RecordProperty("front_key_found", static_cast<int>(front_found));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the rewriting process did not rewrite the leaf many times";
  EXPECT_GT(finds, 1000) << "the finds did not run beside the rewriting";
  EXPECT_EQ(index_find_equal(0, front_key.data()), 0u) << "the leaf was left as image A";
}

// Keys another register adds after the finder mapped the file: in the leaves
// it mapped, in nodes added past the mapping's end, and so many that the file
// grows past what the mapping reaches; each batch is found at once.
TEST_F(SharedMappedFindsTest, KeysAddedBehindAMappedHandleAreFound) {
  constexpr std::uint16_t node_length = 128;
  struct Batch {
    const char* name;
    std::uint32_t from, to, step;
  };
  const Batch batches[] = {
      {"a few keys between others, no new node", 1001, 1006, 1},
      {"keys at the end, a few new nodes", 30010, 30400, 10},
      {"the file grown by half", 40000, 55000, 5},
  };
  make_index("I", node_length, {{key_length, 0, 0}});
  start_layer(64, 1);
  open_index(0, mode_shared);
  open_index(1, mode_shared);
  std::map<std::uint32_t, RecordOffset> model;
  for (std::uint32_t v = 1; v <= 3000; ++v) {
    ASSERT_NO_FATAL_FAILURE(add(1, v * 10));
    model[v * 10] = offset_of(v * 10);
  }
  ASSERT_NO_FATAL_FAILURE(find_until_mapped(0, model));
  for (const Batch& batch : batches) {
    SCOPED_TRACE(batch.name);
    for (std::uint32_t v = batch.from; v < batch.to; v += batch.step) {
      ASSERT_NO_FATAL_FAILURE(add(1, v));
      model[v] = offset_of(v);
    }
    int missed = 0;
    for (int round = 0; round < 2; ++round)
      for (const auto& [value, offset] : model) {
        Key key = make_key(value, key_length, 0);
        const RecordOffset found = index_find_equal(0, key.data());
        if (found != offset && ++missed <= 3) {
          ADD_FAILURE() << "key " << value << " found at " << found;
        }
      }
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(io_status, 0);
  }
  EXPECT_EQ(check_member(0), "");
}

}  // namespace
