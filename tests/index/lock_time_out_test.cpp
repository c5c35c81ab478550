// A lock that another register keeps through all retries, met at each lock
// of an insertion that splits and of a deletion in turn: before the key is
// written and counted the call fails and the file is exactly as it was; after
// that the call succeeds, since passing a split up waits longer. The key count
// always agrees with the leaves.
#include <gtest/gtest.h>

#include <vector>

#include "file/status_codes.h"
#include "index/index_engine.h"
#include "tests/index/index_fixture.h"

namespace {

constexpr std::uint32_t keys_added = 60;
constexpr int lock_time_out = 3002;  // refusals: every attempt of one lock

class LockTimeOutTest : public IndexTest {
 protected:
  void fresh() {
    stop_layer();
    make_index("T", small_node, {{small_key, 0, 0}});
    start_layer(4, 1);
    open_index(0, mode_shared);
  }
  static Key key_of(std::uint32_t v) { return make_key(v * 10, small_key, 0); }
};

TEST_F(LockTimeOutTest, EachLockOfASplitOrADeletionTimedOutInTurn) {
  // Which insertions split: the file grows by a node in them.
  fresh();
  std::vector<bool> splits(keys_added + 1, false);
  for (std::uint32_t v = 1; v <= keys_added; ++v) {
    const std::size_t before = read_file_bytes(path).size();
    Key key = key_of(v);
    ASSERT_EQ(index_add_key(0, key.data(), v, 0), 0);
    splits[v] = read_file_bytes(path).size() > before;
  }
  ASSERT_GE(height_on_disk(small_node), 3);

  fresh();
  int failed = 0, recovered = 0;
  auto sweep = [&](std::uint32_t v, bool add) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE((add ? "adding " : "deleting ") + std::to_string(v) + ", lock call " + std::to_string(n));
      const Bytes before = read_file_bytes(path);
      Key key = key_of(v);
      inject_faults(FaultOperation::lock, n, lock_time_out);
      const std::int16_t rc = add ? index_add_key(0, key.data(), v, 0) : index_delete_key(0, key.data(), v);
      const int calls = fault_call_count(FaultOperation::lock);
      clear_faults();
      EXPECT_EQ(check_member(0), "");
      if (calls < n) {
        ASSERT_EQ(rc, 0);
        return;
      }
      if (rc == status::node_locked) {
        ++failed;
        EXPECT_TRUE(read_file_bytes(path) == before) << "a refused call changed the file";
        continue;
      }
      ASSERT_EQ(rc, 0);
      ++recovered;
      EXPECT_EQ(index_find_equal(0, key.data()), add ? v : 0u);
      return;
    }
  };
  for (std::uint32_t v = 1; v <= keys_added; ++v) {
    if (splits[v]) {
      sweep(v, true);
    } else {
      Key key = key_of(v);
      ASSERT_EQ(index_add_key(0, key.data(), v, 0), 0);
    }
  }
  for (std::uint32_t v : {7u, 30u, 59u}) sweep(v, false);
  EXPECT_GT(failed, 0);
  EXPECT_GT(recovered, 0) << "no time-out came after a key was counted";
  for (std::uint32_t v = 1; v <= keys_added; ++v) {
    Key key = key_of(v);
    EXPECT_EQ(index_find_equal(0, key.data()), (v == 7 || v == 30 || v == 59) ? 0u : v) << v;
  }
}

}  // namespace
