// Damaged index files: every operation ends with a status (or the fatal
// error named for the case), never reads outside a node and never walks a
// link forever, and the structure check reports the damage without stopping
// the program.
#include <gtest/gtest.h>


#include <functional>
#include <set>

#include "file/status_codes.h"
#include "index/engine_locks.h"
#include "index/index_engine.h"
#include "tests/index/index_fixture.h"

namespace {

constexpr std::uint32_t sound_tree_keys = 60;

// Where the nodes of the sound tree lie.
struct Layout {
  std::uint32_t root = 0;
  std::vector<std::uint32_t> interior;  // the level above the leaves
  std::vector<std::uint32_t> leaves;
  std::int32_t last_used_byte = 0;
};

struct Corruption {
  const char* name;
  std::function<void(IndexTest&, const Layout&)> apply;
  std::int16_t expected;
  bool walk_back = true;  // false where the backward step has a fatal error of its own
  std::int16_t also = 0;  // another status the damage may give
  bool shared = false;    // damage done after opening the file shared, as by another program
};

void set_u16(IndexTest& t, std::uint32_t at, std::uint16_t v) {
  t.patch_file(at, [v](std::uint8_t* p) { put_u16(p, v); });
}
void set_u32(IndexTest& t, std::uint32_t at, std::uint32_t v) {
  t.patch_file(at, [v](std::uint8_t* p) { put_u32(p, v); });
}

class DamageTest : public IndexTest {
 protected:
  void build() {
    make_index("I", small_node, {{small_key, 0, 0}});
    start_layer(4, 1);
    open_index();
    for (std::uint32_t v = 1; v <= sound_tree_keys; ++v) {
      Key key = make_key(v * 10, small_key, 0);
      ASSERT_EQ(index_add_key(0, key.data(), v * 10, 0), 0);
    }
    ASSERT_EQ(height_on_disk(small_node), 3);
    layout.root = header_on_disk().root_node;
    layout.interior = level_on_disk(1, small_node);
    layout.leaves = level_on_disk(2, small_node);
    layout.last_used_byte = header_on_disk().last_used_byte;
    ASSERT_GE(layout.leaves.size(), 8u);
    stop_layer();
  }
  void reopen() {
    start_layer(4, 1);
    open_index();
  }

  // Runs every kind of operation; each must end with success, a plain
  // "not there" status, or the damage status. Returns the statuses seen.
  std::set<std::int16_t> exercise(std::int16_t expected, bool walk_back, std::int16_t also) {
    std::set<std::int16_t> seen;
    const auto note = [&](std::int16_t status, const std::string& what) {
      if (status != 0) seen.insert(status);
      EXPECT_TRUE(status == 0 || status == expected || (also != 0 && status == also) || status == status::duplicate_key ||
                  status == status::key_not_found || status == status::key_other_record)
          << what << " gave " << status;
      EXPECT_EQ(engine_locks_held(), 0) << what;
    };
    std::uint8_t out[small_key];
    for (std::uint32_t v = 5; v <= sound_tree_keys * 10 + 5; v += 25) {
      Key key = make_key(v, small_key, 0);
      static_cast<void>(index_find_equal(0, key.data()));  // io_status is what is noted
      note(io_status, "find equal " + std::to_string(v));
      static_cast<void>(index_find_at_least(0, key.data(), out));  // io_status is what is noted
      note(io_status, "find at least " + std::to_string(v));
      if (walk_back) {
        static_cast<void>(index_find_less(0, key.data(), out));  // io_status is what is noted
        note(io_status, "find less " + std::to_string(v));
      }
    }
    int steps = 0;
    for (RecordOffset r = index_first_key(0, out); r != 0 && steps < 1000; r = index_next_key(0, out)) ++steps;
    EXPECT_LT(steps, 1000) << "forward walk does not end";
    note(io_status, "forward walk");
    steps = 0;
    if (walk_back)
      for (RecordOffset r = index_last_key(0, out); r != 0 && steps < 1000; r = index_previous_key(0, out)) ++steps;
    EXPECT_LT(steps, 1000) << "backward walk does not end";
    note(io_status, "backward walk");
    for (std::uint32_t v = 15; v <= sound_tree_keys * 10; v += 40) {
      Key key = make_key(v, small_key, 0);
      note(index_add_key(0, key.data(), v, 0), "add " + std::to_string(v));
      Key old = make_key(v + 5, small_key, 0);
      note(index_delete_key(0, old.data(), v + 5), "delete " + std::to_string(v + 5));
    }
    return seen;
  }

  Layout layout;
};

TEST_F(DamageTest, EachCorruptionEndsInItsStatus) {
  const Corruption corruptions[] = {
      {"leaf key count too large",
       [](IndexTest& t, const Layout& l) { set_u16(t, l.leaves[2] + 8, 50); }, status::bad_node},
      {"leaf bytes used disagree",
       [](IndexTest& t, const Layout& l) { set_u16(t, l.leaves[3] + 10, 13); }, status::bad_node},
      {"negative key count",
       [](IndexTest& t, const Layout& l) { set_u16(t, l.leaves[4] + 8, 0xFFFF); }, status::bad_node,
       false},
      {"interior key count too large",
       [](IndexTest& t, const Layout& l) { set_u16(t, l.interior[0] + 8, 11); }, status::bad_node},
      {"leaf flag neither 0 nor 1",
       [](IndexTest& t, const Layout& l) {
         t.patch_file(l.leaves[1] + 12, [](std::uint8_t* p) { *p = 7; });
       },
       status::bad_node},
      {"right link off a node boundary",
       [](IndexTest& t, const Layout& l) { set_u32(t, l.leaves[2], l.leaves[3] + 5); },
       status::bad_node_link},
      {"left link before the first node",
       [](IndexTest& t, const Layout& l) { set_u32(t, l.leaves[5] + 4, 64); }, status::bad_node_link},
      {"child pointing past the end",
       [](IndexTest& t, const Layout& l) {
         set_u32(t, l.interior[0] + 14 + 12, static_cast<std::uint32_t>(l.last_used_byte + 1));
       },
       status::bad_node_link},
      {"root off a node boundary",
       [](IndexTest& t, const Layout& l) { set_u32(t, 40, l.root + 3); }, status::bad_node_link},
      {"right-link cycle",
       [](IndexTest& t, const Layout& l) { set_u32(t, l.leaves[4], l.leaves[1]); },
       status::endless_chain, true, status::leaf_links_broken},
      {"left-link cycle",
       [](IndexTest& t, const Layout& l) {
         const std::uint32_t last = l.leaves.back();
         set_u32(t, l.leaves[1] + 4, last);
         set_u32(t, last, l.leaves[1]);  // and the right link that agrees with it
       },
       status::endless_chain, true, status::leaf_links_broken},
      {"leaf key limit beyond the node",
       [](IndexTest& t, const Layout&) { set_u16(t, 54, 200); }, status::bad_geometry, true, 0, true},
      {"used area ends inside the last node",
       [](IndexTest& t, const Layout& l) {
         set_u32(t, 28, static_cast<std::uint32_t>(l.last_used_byte - 1));
       },
       status::bad_node_link},
  };
  ASSERT_NO_FATAL_FAILURE(build());
  const Bytes sound = read_file_bytes(path);
  for (const Corruption& c : corruptions) {
    SCOPED_TRACE(c.name);
    write_file_bytes(path, sound);
    if (c.shared) {
      start_layer(4, 1);
      open_index(0, mode_shared);
      c.apply(*this, layout);
    } else {
      c.apply(*this, layout);
      reopen();
    }
    EXPECT_NE(check_member(0), "") << "the check finds the damage";
    const std::set<std::int16_t> seen = exercise(c.expected, c.walk_back, c.also);
    EXPECT_EQ(seen.count(c.expected), 1u) << "no operation reported " << c.expected;
    stop_layer();
  }
}

// Cases for which the engine has a fatal error of its own keep it; the
// structure check still reports them without stopping.
TEST_F(DamageTest, NamedCasesKeepTheirFatalErrors) {
  const struct {
    const char* name;
    std::function<void(IndexTest&, const Layout&)> apply;
    std::function<void()> run;
    const char* fatal;
  } cases[] = {
      {"node of another member",
       [](IndexTest& t, const Layout& l) { t.patch_file(l.leaves[0] + 13, [](std::uint8_t* p) { *p = 3; }); },
       [] {
         std::uint8_t out[small_key];
         static_cast<void>(index_first_key(0, out));  // the damage's fatal end is what is looked at
       },
       "231"},
      {"empty interior node on the way down",
       [](IndexTest& t, const Layout& l) {
         set_u16(t, l.interior[0] + 8, 0);
         set_u16(t, l.interior[0] + 10, 0);
       },
       [] {
         Key key = make_key(15, small_key, 0);
         static_cast<void>(index_find_equal(0, key.data()));  // the damage's fatal end is what is looked at
       },
       "214"},
      {"moving right from the rightmost leaf",
       [](IndexTest& t, const Layout& l) {
         t.patch_file(l.leaves.back() + 14 + 8 * 12 + 4, [](std::uint8_t* p) {
           for (int i = 0; i < small_key; ++i) p[i] = 0;
         });
       },
       [] {
         Key key = make_key(sound_tree_keys * 10, small_key, 0);
         static_cast<void>(index_find_equal(0, key.data()));  // the damage's fatal end is what is looked at
       },
       "237"},
      {"negative count of the left neighbour",
       [](IndexTest& t, const Layout& l) { set_u16(t, l.leaves[0] + 8, 0xFFFE); },
       [] {
         Key key = make_key(50, small_key, 0);  // first key of the second leaf
         static_cast<void>(index_find_equal(0, key.data()));  // positions the current key only
         std::uint8_t out[small_key];
         static_cast<void>(index_previous_key(0, out));  // the damage's fatal end is what is looked at
       },
       "211"},
  };
  ASSERT_NO_FATAL_FAILURE(build());
  const Bytes sound = read_file_bytes(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes(path, sound);
    c.apply(*this, layout);
    reopen();
    EXPECT_NE(check_member(0), "");
    const std::string expected = std::string("ISAM fatal error #") + c.fatal + "\\.";
    EXPECT_EXIT(
        {
          dup2(2, 1);
          c.run();
          std::exit(3);
        },
        ::testing::ExitedWithCode(0), expected);
    stop_layer();
  }
}

}  // namespace
