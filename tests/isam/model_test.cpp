// Thousands of random adds, rewrites and deletes against an in-memory model
// of the item file; afterwards every index must hold exactly the model's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/status_codes.h"
#include "index/check_tree.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "platform/os_files.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/test_support.h"

namespace {

using shop::Item;

// Folds only the letters a to z, by taking 32 from their ASCII code. The name index stores its
// keys in upper case, so the model's names go through this before comparison: "Apple1" and
// "apple1" both become "APPLE1".
std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

TEST(Model, RandomUpdatesKeepEveryIndexEqualToTheModel) {
  TempDir dir;
  ScopedChdir in_dir(dir.path());
  shop::create_files(dir.path(), 0);  // exclusive: no region locks, no re-reads
  ASSERT_EQ(isam_open("ZK$.P"), 0);
  EXPECT_EQ(isam_lock(0), 0);
  os_set_flush_deferred(true);

  // The fixed seed makes every run take the same steps, so the step number in a failure's trace
  // can be reached again. The plain remainder in pick keeps that true across standard libraries,
  // whose distributions may differ.
  std::mt19937 random(20240611);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> names = {"apple", "Apple", "pear", "plum", "fig", "lime", "kiwi", "date"};
  // The ranges are narrow so that keys collide: 300 codes ("C100" to "C399"), 24 names and 400
  // tags, with about one item in three having no tag.
  auto random_item = [&]() {
    Item item;
    item.code = "C" + std::to_string(100 + pick(300));
    item.name = names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))] + std::to_string(pick(3));
    item.tag = pick(3) == 0 ? "" : "T" + std::to_string(pick(400));
    return item;
  };

  std::map<std::string, Item> model;  // by code
  // An empty tag conflicts with nothing, as it gets no index entry. A rewrite passes its own old
  // code so that keeping its tag is no conflict; an add passes "", which matches no code.
  auto tag_taken = [&](const std::string& tag, const std::string& except_code) {
    if (tag.empty()) return false;
    for (const auto& [code, item] : model) {
      if (code != except_code && item.tag == tag) return true;
    }
    return false;
  };
  Bytes buffer(shop::item_length);
  Bytes image(shop::item_length);
  // The key is the code padded with blanks to the index's 6 bytes. The record found is the one the
  // next rewrite or delete acts on, since those calls name no record.
  auto find = [&](const std::string& code) {
    Bytes key(6, ' ');
    std::copy(code.begin(), code.end(), key.begin());
    return isam_find_record(shop::item_code, key.data(), buffer.data());
  };

  int adds = 0, rewrites = 0, deletes = 0, refusals = 0;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // An empty model leaves nothing to rewrite or delete, so it forces an add. Otherwise 0 to 4
    // add, 5 to 7 rewrite, 8 and 9 delete.
    const int choice = model.empty() ? 0 : pick(10);
    if (choice < 5) {
      Item item = random_item();
      image = shop::item_record(item);
      const bool refused = model.count(item.code) != 0 || tag_taken(item.tag, "");
      const std::int16_t rc = isam_add_record(shop::items, image.data());
      if (refused) {
        ASSERT_EQ(rc, status::duplicate_key);
        ++refusals;
      } else {
        ASSERT_EQ(rc, 0);
        // The add puts the serial it assigned into the caller's record, so the model learns it
        // from the image afterwards.
        item.serial = shop::item_of(image.data()).serial;
        model[item.code] = item;
        ++adds;
      }
      continue;
    }
    auto it = model.begin();
    std::advance(it, pick(static_cast<int>(model.size())));
    // A copy is needed: the erase by old.code further down destroys the map node that the iterator
    // points to.
    const Item old = it->second;
    ASSERT_EQ(find(old.code), 0);
    if (choice < 8) {
      Item changed = random_item();
      if (pick(2) == 0) changed.code = old.code;  // keep some keys as they were
      if (pick(2) == 0) changed.tag = old.tag;
      changed.serial = old.serial;
      image = shop::item_record(changed);
      const bool refused = (changed.code != old.code && model.count(changed.code) != 0) ||
                           tag_taken(changed.tag, old.code);
      const std::int16_t rc = isam_rewrite_record(shop::items, image.data());
      if (refused) {
        // A refused update leaves the model alone, so the comparison at the end also shows that it
        // left no key behind in an index.
        ASSERT_EQ(rc, status::duplicate_key);
        ++refusals;
      } else {
        ASSERT_EQ(rc, 0);
        model.erase(old.code);
        model[changed.code] = changed;
        ++rewrites;
      }
    } else {
      ASSERT_EQ(isam_delete_record(shop::items), 0);
      model.erase(old.code);
      ++deletes;
    }
  }
  EXPECT_GT(adds, 500);
  EXPECT_GT(rewrites, 300);
  EXPECT_GT(deletes, 200);
  EXPECT_GT(refusals, 50);

  // Each index against the model.
  bool ok = false;
  std::vector<std::string> codes, expected_codes;
  // Codes are 4 characters, the rest of the key is padding. No sort is needed, as the map runs in
  // code order just as the index does.
  for (const StoredKey& k : index_entries(shop::item_code, ok)) codes.emplace_back(k.key.begin(), k.key.begin() + 4);
  for (const auto& [code, item] : model) expected_codes.push_back(code);
  EXPECT_EQ(codes, expected_codes);

  std::vector<std::string> stored_names, expected_names;
  for (const StoredKey& k : index_entries(shop::item_name, ok)) {
    // The first 10 bytes are the name. The bytes after it set equal names apart and would spoil
    // the comparison.
    std::string name(k.key.begin(), k.key.begin() + 10);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    stored_names.push_back(name);
  }
  for (const auto& [code, item] : model) expected_names.push_back(upper(item.name));
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(stored_names, expected_names);

  std::vector<std::string> tags, expected_tags;
  for (const StoredKey& k : index_entries(shop::item_tag, ok)) {
    std::string tag(k.key.begin(), k.key.end());
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    tags.push_back(tag);
  }
  for (const auto& [code, item] : model) {
    if (!item.tag.empty()) expected_tags.push_back(item.tag);
  }
  std::sort(expected_tags.begin(), expected_tags.end());
  EXPECT_EQ(tags, expected_tags);

  std::vector<std::uint32_t> serials, expected_serials;
  for (const StoredKey& k : index_entries(shop::item_serial, ok)) serials.push_back(get_u32_be(k.key.data()));
  for (const auto& [code, item] : model) expected_serials.push_back(item.serial);
  std::sort(expected_serials.begin(), expected_serials.end());
  EXPECT_EQ(serials, expected_serials);

  EXPECT_EQ(data_and_indexes_disagree(shop::items), "");
  for (FileNumber key = 2; key <= 5; ++key) {
    std::vector<TreeFinding> findings;
    EXPECT_EQ(index_check_member(key, findings), 0) << key << ": " << findings.front().message;
  }
  FileControlBlock* block = lookup_file(shop::items);
  EXPECT_EQ(file_read_header(block), 0);
  EXPECT_EQ(block->header_image.entry_count, model.size());
  os_set_flush_deferred(false);
  EXPECT_EQ(isam_close(), 0);
}

}  // namespace
