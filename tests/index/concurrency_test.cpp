// Several registers at once: forked processes, each with its own file layer,
// add and delete disjoint keys in one shared index file while another walks
// it backwards and forwards. Afterwards every key is where it belongs and
// the tree is sound.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "file/status_codes.h"
#include "index/index_engine.h"
#include "tests/index/index_fixture.h"

namespace {

constexpr int writers = 4;
constexpr std::uint32_t key_range = 1600;

// Exit codes of the children (a fatal error exits with 0).
constexpr int child_ok = 42;
constexpr int child_open_failed = 10;
constexpr int child_bad_status = 11;
constexpr int child_bad_order = 12;

RecordOffset record_of(std::uint32_t value) { return value * 3 + 1; }

bool deleted_later(std::uint32_t value) { return value % 3 == 0; }

int open_files(const std::string& data, const std::string& index) {
  if (file_layer_init(6, 4, 1) != 0) return child_open_failed;
  // Region locks live on file 0's handle: a small data file takes number 0.
  if (file_open(0, data.c_str(), mode_shared) != 0) return child_open_failed;
  if (file_open(1, index.c_str(), mode_shared) != 0) return child_open_failed;
  return child_ok;
}

// An operation that another register kept from its locks is tried again;
// the lock statuses are the only ones another register may cause.
template <typename Operation>
std::int16_t retry_locked(Operation operation) {
  for (int attempt = 0;; ++attempt) {
    const std::int16_t result = operation();
    if (result != status::node_locked || attempt == 50) return result;
    usleep(1000);
  }
}

int writer(int number, const std::string& data, const std::string& index) {
  if (open_files(data, index) != child_ok) return child_open_failed;
  std::vector<std::uint32_t> mine;
  for (std::uint32_t v = static_cast<std::uint32_t>(number); v < key_range; v += writers) mine.push_back(v);
  std::mt19937 rng(static_cast<unsigned>(100 + number));
  std::shuffle(mine.begin(), mine.end(), rng);
  for (std::uint32_t v : mine) {
    const std::int16_t result = retry_locked([v] {
      Key key = make_key(v, small_key, 0);
      return index_add_key(1, key.data(), record_of(v), 0);
    });
    if (result != 0) return child_bad_status;
  }
  std::shuffle(mine.begin(), mine.end(), rng);
  for (std::uint32_t v : mine) {
    if (!deleted_later(v)) continue;
    const std::int16_t result = retry_locked([v] {
      Key key = make_key(v, small_key, 0);
      return index_delete_key(1, key.data(), record_of(v));
    });
    if (result != 0) return child_bad_status;
  }
  if (file_close(1) != 0 || file_close(0) != 0) return child_bad_status;
  file_layer_release();
  return child_ok;
}

// Reads the index while it changes. Forwards by at-least searches from one
// above the key before: a single descent, which must find the keys in order
// however the nodes split meanwhile. Backwards by less-than searches, whose
// step back from a stored entry number may be shifted by another register's
// change in that leaf, so only the keys and statuses are checked there.
int walker(const std::string& data, const std::string& index, const std::string& done) {
  if (open_files(data, index) != child_ok) return child_open_failed;
  for (int round = 0; round < 4000 && !file_exists(done); ++round) {
    std::uint8_t out[small_key];
    std::uint32_t previous = 0;
    Key target = make_key(0, small_key, 0);
    for (RecordOffset r = index_find_at_least(1, target.data(), out); r != 0;
         r = index_find_at_least(1, target.data(), out)) {
      const std::uint32_t value = get_u32_be(out);
      if (r != record_of(value) || (previous != 0 && value <= previous)) return child_bad_order;
      previous = value;
      target = make_key(value + 1, small_key, 0);
    }
    if (io_status != 0) return child_bad_status;
    target = make_key(key_range, small_key, 0);
    for (RecordOffset r = index_find_less(1, target.data(), out); r != 0;
         r = index_find_less(1, target.data(), out)) {
      if (r != record_of(get_u32_be(out))) return child_bad_order;
      target = Key(out, out + small_key);
    }
    if (io_status != 0 && io_status != status::leaf_links_broken) return child_bad_status;
  }
  if (file_close(1) != 0 || file_close(0) != 0) return child_bad_status;
  file_layer_release();
  return child_ok;
}

class ConcurrencyTest : public IndexTest {};

TEST_F(ConcurrencyTest, RegistersAddAndDeleteDisjointKeysInOneSharedIndex) {
  const std::string data = dir.file("D");
  ASSERT_EQ(create_data_file(data, {100, 1000, 0}), "");
  make_index("I", small_node, {{small_key, 0, 0}});
  const std::string done = dir.file("done");

  std::vector<pid_t> children;
  pid_t walking = fork();
  ASSERT_GE(walking, 0);
  if (walking == 0) _exit(walker(data, path, done));
  for (int n = 0; n < writers; ++n) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(writer(n, data, path));
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "writer ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), child_ok) << "writer";
  }
  write_file_text(done, "done");
  int status = 0;
  ASSERT_EQ(waitpid(walking, &status, 0), walking);
  ASSERT_TRUE(WIFEXITED(status)) << "walker ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), child_ok) << "walker";

  start_layer(4, 1);
  open_index(0);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t v = 0; v < key_range; ++v)
    if (!deleted_later(v)) expected.push_back(v);
  std::vector<std::uint32_t> found;
  std::uint8_t out[small_key];
  for (RecordOffset r = index_first_key(0, out); r != 0; r = index_next_key(0, out)) {
    found.push_back(get_u32_be(out));
    EXPECT_EQ(r, record_of(found.back()));
  }
  EXPECT_EQ(io_status, 0);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(header_on_disk().entry_count, expected.size());
  EXPECT_EQ(check_member(0), "");
  EXPECT_GE(height_on_disk(small_node), 4);
}

}  // namespace
