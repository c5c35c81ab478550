// Writes to exclusive files kept in memory while flushes are deferred: the
// same changes made with the flush deferred and with a flush after each
// leave every file with the same bytes; meanwhile every read of the set sees
// its own changes (finds, walks in key and physical order), while the files
// at the system stay as they were until the flush. Shared files are written
// through as before, deferred or not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/os_files.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/test_support.h"

namespace {

const char* const file_names[] = {"ITEMS.DAT", "CUSTS.DAT", "ITEMS.IDX", "ITEMTAG.IDX", "ITEMSER.IDX", "CUSTS.IDX"};

std::vector<Bytes> files_of(const TempDir& dir) {
  std::vector<Bytes> files;
  for (const char* name : file_names) files.push_back(read_file_bytes(dir.file(name)));
  return files;
}

constexpr int added = 600;

// Adds, rewrites and deletions enough to split nodes and reuse released
// slots; after each step the set must answer with its own changes.
void change_the_set(const std::vector<Bytes>& at_the_start, const TempDir& dir, bool held) {
  Bytes buffer(shop::item_length);
  for (int i = 0; i < added; ++i) {
    Bytes record = shop::item_record({code_of(i), "name" + std::to_string(i % 7), i % 3 == 0 ? "" : std::to_string(i), 0});
    ASSERT_EQ(isam_add_record(shop::items, record.data()), 0) << i;
    Bytes customer = shop::customer_record(i + 1, "c" + std::to_string(i));
    ASSERT_EQ(isam_add_record(shop::customers, customer.data()), 0) << i;
  }
  for (int i = 0; i < added; i += 5) {
    ASSERT_EQ(isam_find_record(shop::item_code, code_key(code_of(i)).data(), buffer.data()), 0) << i;
    ASSERT_EQ(isam_delete_record(shop::items), 0) << i;
  }
  for (int i = 1; i < added; i += 5) {
    ASSERT_EQ(isam_find_record(shop::item_code, code_key(code_of(i)).data(), buffer.data()), 0) << i;
    Bytes record = shop::item_record({code_of(i), "renamed", "R" + std::to_string(i), shop::item_of(buffer.data()).serial});
    ASSERT_EQ(isam_rewrite_record(shop::items, record.data()), 0) << i;
  }
  for (int i = added; i < added + 60; ++i) {  // into the released slots
    Bytes record = shop::item_record({code_of(i), "late", "", 0});
    ASSERT_EQ(isam_add_record(shop::items, record.data()), 0) << i;
  }
  int walked = 0;
  for (std::int16_t rc = isam_first_record(shop::items, buffer.data()); rc == 0;
       rc = isam_next_record(shop::items, buffer.data()))
    ++walked;
  EXPECT_EQ(walked, added - added / 5 + 60);
  int in_key_order = 0;
  for (std::int16_t rc = isam_first_record(shop::item_code, buffer.data()); rc == 0;
       rc = isam_next_record(shop::item_code, buffer.data()))
    ++in_key_order;
  EXPECT_EQ(in_key_order, walked);
  EXPECT_EQ(data_and_indexes_disagree(shop::items), "");
  // Held, nothing has reached the files yet; written through, every file
  // has grown.
  const std::vector<Bytes> now = files_of(dir);
  for (std::size_t k = 0; k < now.size(); ++k)
    EXPECT_EQ(now[k] == at_the_start[k], held) << file_names[k];
}

// The files after the changes, made in the given file mode with the flush
// deferred or after each change.
std::vector<Bytes> changed_files(int mode, bool deferred) {
  TempDir dir;
  shop::create_files(dir.path(), mode);
  const std::vector<Bytes> at_the_start = files_of(dir);
  ScopedChdir inside(dir.path());
  EXPECT_EQ(isam_open("ZK$.P"), 0);
  os_set_flush_deferred(deferred);
  change_the_set(at_the_start, dir, deferred && mode == 0);
  os_set_flush_deferred(false);
  // The flush has put the changes in the files before the close.
  const std::vector<Bytes> flushed = files_of(dir);
  EXPECT_EQ(isam_close(), 0);
  EXPECT_TRUE(files_of(dir) == flushed) << "the close changed the files after the flush";
  return flushed;
}

TEST(HeldWrites, DeferredChangesLeaveTheBytesOfChangesFlushedOneByOne) {
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "exclusive" : "shared");
    const std::vector<Bytes> one_by_one = changed_files(mode, false);
    const std::vector<Bytes> deferred = changed_files(mode, true);
    for (std::size_t k = 0; k < one_by_one.size(); ++k)
      EXPECT_TRUE(deferred[k] == one_by_one[k]) << file_names[k];
  }
}

}  // namespace
