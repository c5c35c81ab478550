// Adds, rewrites and deletes: keys kept in step with the data, serial numbers,
// the slot locks of new records, and the undo of updates that fail at any
// write, read or seek along the way.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "index/check_tree.h"
#include "index/index_engine.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "platform/fault_injection.h"
#include "tests/support/lost_drive_error.h"
#include "platform/os_files.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/test_support.h"

namespace {

using shop::Item;

const char* const shop_files[] = {"ZK$.P", "ITEMS.DAT", "CUSTS.DAT", "ITEMS.IDX", "ITEMTAG.IDX", "ITEMSER.IDX",
                                  "CUSTS.IDX"};

// Every finding of the structure check in the data file's indexes, the
// members' entry counts included.
std::string tree_findings(FileNumber data_file) {
  std::string text;
  for (int i = 0; i < max_keys_per_file && key_list[data_file][i] != -1; ++i) {
    std::vector<TreeFinding> findings;
    index_check_member(key_list[data_file][i], findings);
    for (const TreeFinding& f : findings) {
      text += "key " + std::to_string(key_list[data_file][i]) + " node " + std::to_string(f.node_position) + ": " +
              f.message + "; ";
    }
  }
  return text;
}

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    shop::create_files(base.path());
    {
      ScopedChdir in_base(base.path());
      fill_base();
    }
    reopen_fresh();
  }
  void fill_base() {
    ASSERT_EQ(isam_open("ZK$.P"), 0);
    EXPECT_EQ(isam_lock(0), 0);
    for (const Item& item : std::vector<Item>{{"A01", "apple", "", 0},
                                              {"B02", "banana", "YEL", 0},
                                              {"C03", "apple", "", 0},
                                              {"D04", "cherry", "RED", 0},
                                              {"E05", "date", "GRN", 0},
                                              {"F06", "apple", "PNK", 0},
                                              {"G07", "fig", "", 0},
                                              {"H08", "grape", "BLK", 0}}) {
      Bytes record = shop::item_record(item);
      ASSERT_EQ(isam_add_record(shop::items, record.data()), 0);
    }
    ASSERT_EQ(isam_close(), 0);
  }
  void TearDown() override {
    clear_faults();
    static_cast<void>(isam_lock(0));  // cleanup: mode 0 always gives 0
    static_cast<void>(isam_close());  // cleanup: the test may have closed the set
  }
  // Copies the prepared database into the working directory and opens it.
  void reopen_fresh() {
    static_cast<void>(isam_close());  // the copy opened next is what is tested
    for (const char* name : shop_files) write_file_bytes(work.file(name), read_file_bytes(base.file(name)));
    EXPECT_EQ(isam_open("ZK$.P"), 0);
  }
  std::int16_t find(const std::string& code, Bytes& into) {
    return isam_find_record(shop::item_code, code_key(code).data(), into.data());
  }
  void expect_consistent(const char* when) {
    EXPECT_EQ(data_and_indexes_disagree(shop::items), "") << when;
    EXPECT_EQ(tree_findings(shop::items), "") << when;
  }

  TempDir base;
  TempDir work;
  ScopedChdir in_work{work.path()};
  Bytes buffer = Bytes(shop::item_length);
  Bytes second = Bytes(shop::item_length);
};

TEST_F(Updates, AddStoresSerialNumbersLeastSignificantByteFirst) {
  Bytes record = shop::item_record({"K01", "kiwi", "", 0});
  ASSERT_EQ(isam_add_record(shop::items, record.data()), 0);
  EXPECT_EQ(Bytes(record.begin() + 24, record.begin() + 28), (Bytes{9, 0, 0, 0}));
  Bytes on_disk(shop::item_length);
  ASSERT_EQ(isam_reread_record(shop::items, on_disk.data()), 0);
  EXPECT_EQ(on_disk, record);
  EXPECT_EQ(current_record_buffer[shop::items], on_disk.data());
  // A counter past one byte shows the order of the bytes.
  FileControlBlock* block = lookup_file(shop::items);
  block->header_image.serial_counter = 0x01020303;
  ASSERT_EQ(file_write_header(block), 0);
  Bytes next = shop::item_record({"K02", "kiwi", "", 0});
  ASSERT_EQ(isam_add_record(shop::items, next.data()), 0);
  EXPECT_EQ(Bytes(next.begin() + 24, next.begin() + 28), (Bytes{0x04, 0x03, 0x02, 0x01}));
  expect_consistent("after adds");
}

TEST_F(Updates, RewriteFromTheBufferReadIntoChangesNoIndex) {
  bool ok = false;
  std::vector<StoredKey> before[4];
  for (int k = 0; k < 4; ++k) before[k] = index_entries(static_cast<FileNumber>(2 + k), ok);
  ASSERT_EQ(find("D04", buffer), 0);
  buffer[0] = 'Z';  // the code field, changed in the very buffer
  ASSERT_EQ(isam_rewrite_record(shop::items, buffer.data()), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(index_entries(static_cast<FileNumber>(2 + k), ok), before[k]) << k;
  ASSERT_EQ(isam_reread_record(shop::items, second.data()), 0);
  EXPECT_EQ(second[0], 'Z');
}

TEST_F(Updates, RewriteFromASecondBufferReplacesOnlyTheChangedKeys) {
  bool ok = false;
  std::vector<StoredKey> serials = index_entries(shop::item_serial, ok);
  std::vector<StoredKey> tags = index_entries(shop::item_tag, ok);
  ASSERT_EQ(find("D04", buffer), 0);
  second = buffer;
  Item changed = shop::item_of(buffer.data());
  changed.code = "Q17";
  changed.name = "quince";
  Bytes image = shop::item_record(changed);
  ASSERT_EQ(isam_rewrite_record(shop::items, image.data()), 0);
  EXPECT_EQ(current_record_buffer[shop::items], image.data());
  EXPECT_EQ(index_entries(shop::item_serial, ok), serials);
  EXPECT_EQ(index_entries(shop::item_tag, ok), tags);
  EXPECT_EQ(find("D04", buffer), status::no_record);
  EXPECT_EQ(find("Q17", buffer), 0);
  expect_consistent("after the rewrite");
}

TEST_F(Updates, RewriteOntoAnExistingKeyPutsEverythingBack) {
  ASSERT_EQ(find("D04", buffer), 0);
  Item changed = shop::item_of(buffer.data());
  changed.code = "Q17";
  changed.name = "quince";
  changed.tag = "GRN";  // E05's tag, in an index without duplicates
  Bytes image = shop::item_record(changed);
  EXPECT_EQ(isam_rewrite_record(shop::items, image.data()), status::duplicate_key);
  EXPECT_EQ(isam_status_file, shop::item_tag);
  EXPECT_EQ(find("D04", second), 0);
  EXPECT_EQ(shop::item_of(second.data()).tag, "RED");
  EXPECT_EQ(find("Q17", second), status::no_record);
  expect_consistent("after the refused rewrite");
}

TEST_F(Updates, AddCollidingOnTheThirdKeyTakesBackTheFirstTwoAndTheSlot) {
  const std::uint32_t records = entry_count(shop::items);
  Bytes record = shop::item_record({"N09", "nut", "RED", 0});
  EXPECT_EQ(isam_add_record(shop::items, record.data()), status::duplicate_key);
  EXPECT_EQ(isam_status_file, shop::item_tag);
  EXPECT_EQ(entry_count(shop::items), records);
  EXPECT_EQ(find("N09", buffer), status::no_record);
  expect_consistent("after the refused add");
  // The slot went back on the chain and is the next one handed out.
  const RecordOffset released = lookup_file(shop::items)->header_image.deleted_chain_head;
  EXPECT_NE(released, 0u);
  Bytes good = shop::item_record({"N09", "nut", "", 0});
  ASSERT_EQ(isam_add_record(shop::items, good.data()), 0);
  EXPECT_EQ(current_record_offset[shop::items], released);
}

TEST_F(Updates, DeleteTwiceAndContinuingAfterADelete) {
  ASSERT_EQ(find("C03", buffer), 0);
  ASSERT_EQ(isam_delete_record(shop::items), 0);
  const std::uint32_t records = entry_count(shop::items);
  EXPECT_EQ(isam_delete_record(shop::items), status::key_not_found);
  EXPECT_EQ(isam_status_file, shop::item_code);
  EXPECT_EQ(entry_count(shop::items), records);
  ASSERT_EQ(isam_next_record(shop::items, buffer.data()), 0);
  EXPECT_EQ(shop::item_of(buffer.data()).code, "D04");
  expect_consistent("after the deletes");
}

TEST_F(Updates, AReadOnlyDataFileRefusesRewriteAndDeleteWithTheIndexesPutBack) {
  EXPECT_EQ(isam_close(), 0);
  std::string text = shop::parameter_text(1);
  const std::string data_mode = "ITEMS.DAT 32 0 1 ";
  text.replace(text.find(data_mode), data_mode.size(), "ITEMS.DAT 32 0 9 ");
  write_file_text("RO.P", text);
  ASSERT_EQ(isam_open("RO.P"), 0) << isam_status << " " << isam_status_file;
  ASSERT_EQ(find("D04", buffer), 0);
  Item changed = shop::item_of(buffer.data());
  changed.code = "Q17";
  second = shop::item_record(changed);
  // Nothing of the record was written, so nothing is to be written back either.
  EXPECT_EQ(isam_rewrite_record(shop::items, second.data()), status::read_only_file);
  EXPECT_EQ(isam_status_file, shop::items);
  EXPECT_EQ(isam_delete_record(shop::items), status::read_only_file);
  EXPECT_EQ(isam_status_file, shop::items);
  EXPECT_EQ(find("Q17", second), status::no_record);
  EXPECT_EQ(find("D04", second), 0);
  expect_consistent("after the refused updates");
}

// A second handle on file 0 stands for another register.
bool other_register_can_lock_item(RecordOffset offset) {
  std::uint32_t position = offset / shop::item_length;  // data file 0
  int handle = os_file_open("ITEMS.DAT", ShareMode::shared);
  bool locked = os_lock_byte(handle, position) == 0;
  EXPECT_EQ(os_file_close(handle), 0);
  return locked;
}

TEST_F(Updates, NewRecordSlotLocksAreNotLeftBehind) {
  // Lock modes 0 and 3 enter nothing: the slot's lock goes as soon as the record is in.
  for (std::int16_t mode : {0, 3}) {
    EXPECT_EQ(isam_lock(0), 0);
    if (mode == 3) {
      EXPECT_EQ(isam_lock(2), 0);
      EXPECT_EQ(isam_lock(3), 0);
    }
    Bytes record = shop::item_record({"M" + std::to_string(mode), "melon", "", 0});
    ASSERT_EQ(isam_add_record(shop::items, record.data()), 0);
    EXPECT_TRUE(other_register_can_lock_item(current_record_offset[shop::items])) << mode;
  }
  // Mode 2 holds it, as an entry of the lock table, until the locks are released.
  EXPECT_EQ(isam_lock(0), 0);
  EXPECT_EQ(isam_lock(2), 0);
  Bytes record = shop::item_record({"M2", "melon", "", 0});
  ASSERT_EQ(isam_add_record(shop::items, record.data()), 0);
  const RecordOffset added = current_record_offset[shop::items];
  EXPECT_FALSE(other_register_can_lock_item(added));
  EXPECT_EQ(isam_lock(0), 0);
  EXPECT_TRUE(other_register_can_lock_item(added));
}

TEST_F(Updates, AFullLockTableGivesTheNewSlotBack) {
  EXPECT_EQ(isam_lock(2), 0);
  ASSERT_EQ(isam_first_record(shop::items, buffer.data()), 0);
  for (int i = 1; i < 8; ++i) ASSERT_EQ(isam_next_record(shop::items, buffer.data()), 0);
  for (int i = 0; i < 24; ++i) {
    Bytes customer = shop::customer_record(i + 1, "c");
    ASSERT_EQ(isam_add_record(shop::customers, customer.data()), 0);
  }
  const std::uint32_t records = entry_count(shop::items);
  const std::int32_t end = lookup_file(shop::items)->header_image.last_used_byte;
  Bytes record = shop::item_record({"L99", "lime", "", 0});
  EXPECT_EQ(isam_add_record(shop::items, record.data()), status::lock_table_full);
  EXPECT_EQ(isam_status_file, shop::items);
  EXPECT_EQ(entry_count(shop::items), records);
  const RecordOffset released = lookup_file(shop::items)->header_image.deleted_chain_head;
  EXPECT_EQ(released, static_cast<RecordOffset>(end + 1)) << "the slot is on the chain";
  EXPECT_TRUE(other_register_can_lock_item(released));
  EXPECT_EQ(isam_lock(0), 0);
  ASSERT_EQ(isam_add_record(shop::items, record.data()), 0);
  EXPECT_EQ(current_record_offset[shop::items], released);
  expect_consistent("after the adds");
}

// The slot that an add with a full lock table gives back may fail to go
// back. A release refused before it marked the slot, or one that marked the
// slot but could not write the header, leaves the file counting a record
// that is not there: 105, and the slot's lock is not left behind. A release
// whose header lock alone could not be given up is complete in the file and
// reports that lock's status.
TEST_F(Updates, AGiveBackThatFailsWithAFullLockTableIsReported) {
  struct Row {
    const char* name;
    FaultOperation operation;
    int nth;  // the add itself writes the header once and unlocks it once; the
              // release lets go of the slot's lock before it waits for the header
    std::int16_t status;
    bool released;  // the file has the slot back on its chain, uncounted
  };
  const Row rows[] = {
      {"the slot's mark is not written", FaultOperation::write, 2, status::undo_failed, false},
      {"the header is not written", FaultOperation::write, 3, status::undo_failed, false},
      {"the header lock is not given up", FaultOperation::unlock, 4, status::unlock_failed, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reopen_fresh();
    EXPECT_EQ(isam_lock(2), 0);
    ASSERT_EQ(isam_first_record(shop::items, buffer.data()), 0);
    for (int i = 1; i < 8; ++i) ASSERT_EQ(isam_next_record(shop::items, buffer.data()), 0);
    for (int i = 0; i < 24; ++i) {
      Bytes customer = shop::customer_record(i + 1, "c");
      ASSERT_EQ(isam_add_record(shop::customers, customer.data()), 0);
    }
    const std::uint32_t records = entry_count(shop::items);
    const RecordOffset slot = static_cast<RecordOffset>(lookup_file(shop::items)->header_image.last_used_byte + 1);
    Bytes record = shop::item_record({"L99", "lime", "", 0});
    clear_faults();
    inject_fault(row.operation, row.nth);
    EXPECT_EQ(isam_add_record(shop::items, record.data()), row.status);
    EXPECT_EQ(isam_status_file, shop::items);
    clear_faults();
    if (row.status == status::unlock_failed) {
      // Still ours: the header lock goes as the lock space's handle closes.
      ASSERT_EQ(unlock_record(0, lookup_file(shop::items)), 0);
    }
    EXPECT_EQ(entry_count(shop::items), row.released ? records : records + 1);
    EXPECT_EQ(lookup_file(shop::items)->header_image.deleted_chain_head == slot, row.released);
    EXPECT_TRUE(other_register_can_lock_item(slot));
    EXPECT_EQ(isam_lock(0), 0);
  }
}

// How the nth write of an update fails in the take-back tables: once (a
// short write, or a network drive that came back) or from then on.
struct WriteFailure {
  const char* name;
  bool lasting;
  std::int16_t status;  // what the failing write reports
};
constexpr WriteFailure write_failures[] = {{"short write", false, status::short_write},
                                           {"drive lost once", false, status::drive_lost},
                                           {"drive lost for good", true, status::drive_lost}};

// A delete whose nth write fails, once (a short write, or a network drive
// that came back) or from then on (the drive is gone): the delete reports
// the failure, and every file of the set is byte for byte as before it (or,
// once the slot's release has marked it, the record and its keys are gone);
// a lasting loss may keep the undo from its writes, and then says so (105).
// A leaf that lost the entry while its member's count could not be written
// must get the entry back under the old count, or the count tells one key
// more than the leaves hold from then on.
TEST_F(Updates, ADeleteFailingAtAnyWriteLeavesEveryFileAsItWas) {
  for (const WriteFailure& kind : write_failures) {
    int reached = 0;
    for (int n = 1; n < 100; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " at write " + std::to_string(n));
      reopen_fresh();
      ASSERT_EQ(find("D04", buffer), 0);
      std::vector<Bytes> before;
      for (const char* name : shop_files) before.push_back(read_file_bytes(work.file(name)));
      clear_faults();
      if (kind.status == status::short_write) {
        inject_fault(FaultOperation::write, n, FaultKind::short_transfer);
      } else {
        inject_system_errors(FaultOperation::write, n, kind.lasting ? 1000 : 1, lost_drive_error_code());
      }
      const std::int16_t rc = isam_delete_record(shop::items);
      const long long calls = fault_call_count(FaultOperation::write);
      clear_faults();
      if (calls < n) {
        EXPECT_EQ(rc, 0);
        break;
      }
      ++reached;
      if (rc == status::undo_failed) {
        EXPECT_TRUE(kind.lasting);
        continue;
      }
      EXPECT_EQ(rc, kind.status);
      EXPECT_EQ(tree_findings(shop::items), "");
      EXPECT_EQ(data_and_indexes_disagree(shop::items), "");
      // A release of the slot that failed only after the slot was marked has
      // deleted the record: its keys stay out with it (checked above).
      const bool deleted = find("D04", buffer) != 0;
      ASSERT_EQ(isam_close(), 0);
      if (deleted) {
        EXPECT_GE(n, calls - 1) << "only the release's writes come after the keys";
        continue;
      }
      for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(read_file_bytes(work.file(shop_files[i])) == before[i]) << shop_files[i] << " changed";
    }
    EXPECT_GT(reached, 4) << kind.name;
  }
}

// The index files as an add found them, the files' bytes and the item code
// member's shape. Items P00, P01, ... go in, each named after its code.
struct AddBase {
  std::vector<Bytes> files;
  TreeShape shape;
};

Bytes numbered_code(int k) {
  char code[8];
  std::snprintf(code, sizeof code, "P%02d", k);
  return code_key(code);
}

// An add of a code key whose nth write fails, once (a short write, a network
// drive that came back) or from then on (the drive is gone), into an empty
// member (its first root), a leaf with room, a root leaf that splits (a new root), a leaf that splits into
// a parent with room, and a split whose parent splits and makes a new root.
// The add reports the failing write, and every index file is byte for byte
// as before it (a new node written in part may lie past the used area, which
// the headers, as before, bound); or, once the new node of a split is linked
// from its left neighbour, the split stays and the key stays in and counted,
// so that the caller's undo takes it out as any other key: the member is then
// sound but for the entry its parent still lacks, before the undo and after
// it. A lasting loss may keep the take-back from its writes: 105.
TEST_F(Updates, AnAddFailingAtAnyWriteLeavesEveryIndexFileAsItWas) {
  EXPECT_EQ(isam_close(), 0);
  struct Case {
    const char* name;
    int items;     // in the base before the add
    int levels;    // of the code member after the add, unfaulted
    int new_nodes;
  };
  const Case cases[] = {{"an empty member", 0, 1, 1},
                        {"a leaf with room", 1, 1, 0},
                        {"a root leaf that splits", 10, 2, 2},
                        {"a leaf that splits", 15, 2, 1},
                        {"a split that goes up a level", 55, 3, 3}};
  const char* const index_files[] = {"ITEMS.IDX", "ITEMTAG.IDX", "ITEMSER.IDX"};
  constexpr RecordOffset record = 0x7000;  // no slot is checked by the index alone
  auto open_copy = [&](const AddBase& from) {
    for (std::size_t i = 0; i < std::size(shop_files); ++i) write_file_bytes(work.file(shop_files[i]), from.files[i]);
    EXPECT_EQ(isam_open("ZK$.P"), 0);
  };
  auto code_shape = [] {
    std::vector<TreeFinding> findings;
    TreeShape shape;
    static_cast<void>(index_check_member(shop::item_code, findings, &shape));  // the shape alone is wanted
    return shape;
  };
  // Findings but for the split that the level above does not name yet.
  auto unsound = [] {
    std::vector<TreeFinding> findings;
    index_check_member(shop::item_code, findings);
    std::string text;
    for (const TreeFinding& f : findings)
      if (!f.searches_unaffected) text += "node " + std::to_string(f.node_position) + ": " + f.message + "; ";
    return text;
  };
  for (const Case& c : cases) {
    AddBase base;
    {
      TempDir dir;
      shop::create_files(dir.path());
      ScopedChdir in_dir(dir.path());
      ASSERT_EQ(isam_open("ZK$.P"), 0);
      for (int k = 0; k < c.items; ++k) {
        Bytes item = shop::item_record({"P" + std::string(k < 10 ? "0" : "") + std::to_string(k), "n", "", 0});
        ASSERT_EQ(isam_add_record(shop::items, item.data()), 0);
      }
      base.shape = code_shape();
      ASSERT_EQ(isam_close(), 0);
      for (const char* name : shop_files) base.files.push_back(read_file_bytes(dir.file(name)));
    }
    Bytes key = numbered_code(c.items);
    {
      SCOPED_TRACE(c.name);
      open_copy(base);
      ASSERT_EQ(index_add_key(shop::item_code, key.data(), record, 0), 0);
      const TreeShape after = code_shape();
      EXPECT_EQ(after.levels, c.levels);
      EXPECT_EQ(after.nodes, base.shape.nodes + static_cast<std::uint64_t>(c.new_nodes));
      ASSERT_EQ(isam_close(), 0);
    }
    for (const WriteFailure& kind : write_failures) {
      int reached = 0;
      int kept = 0;
      for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE(std::string(c.name) + ", " + kind.name + " at write " + std::to_string(n));
        open_copy(base);
        clear_faults();
        if (kind.status == status::short_write) {
          inject_fault(FaultOperation::write, n, FaultKind::short_transfer);
        } else {
          inject_system_errors(FaultOperation::write, n, kind.lasting ? 1000 : 1, lost_drive_error_code());
        }
        const std::int16_t rc = index_add_key(shop::item_code, key.data(), record, 0);
        const long long calls = fault_call_count(FaultOperation::write);
        clear_faults();
        if (calls < n) {
          EXPECT_EQ(rc, 0);
          ASSERT_EQ(isam_close(), 0);
          break;
        }
        ++reached;
        if (rc == status::undo_failed) {
          EXPECT_TRUE(kind.lasting);
          ASSERT_EQ(isam_close(), 0);
          continue;
        }
        EXPECT_EQ(rc, kind.status);
        EXPECT_EQ(unsound(), "");
        if (index_find_equal(shop::item_code, key.data()) == record) {
          ++kept;
          EXPECT_GT(c.new_nodes, 0) << "only a linked split keeps the key";
          EXPECT_EQ(index_delete_key(shop::item_code, key.data(), record), 0);
          EXPECT_EQ(unsound(), "") << "after the undo";
          ASSERT_EQ(isam_close(), 0);
          continue;
        }
        ASSERT_EQ(isam_close(), 0);
        for (std::size_t i = 0; i < std::size(shop_files); ++i) {
          const Bytes now = read_file_bytes(work.file(shop_files[i]));
          const Bytes& was = base.files[i];
          const bool index_file = std::find_if(std::begin(index_files), std::end(index_files), [&](const char* f) {
                                    return std::string(f) == shop_files[i];
                                  }) != std::end(index_files);
          const bool same = index_file ? now.size() >= was.size() && std::equal(was.begin(), was.end(), now.begin())
                                       : now == was;
          EXPECT_TRUE(same) << shop_files[i] << " changed";
        }
      }
      EXPECT_GT(reached, 1) << c.name << ", " << kind.name;
      if (c.new_nodes == 0) {
        EXPECT_EQ(kept, 0);
      }
    }
  }
}

// Needs fork: a fatal error ends the whole process.
#ifndef _WIN32
// The attempts run in a child process, so that a fatal error, which ends the
// program with exit code 0, shows as a failure instead of ending the tests.
// The child reports each attempt on a line of its own; when it dies, the
// parent records what it printed and starts a new child after that attempt.
struct ChildRun {
  std::vector<std::string> lines;  // "ATTEMPT n status calls problem" and a last "DONE"
  std::string output;
};

// A lock time-out is a run of 3002 refusals: every attempt of one busy lock.
constexpr int lock_time_out = 3002;

ChildRun run_attempts_in_child(int first_n, const std::function<std::string()>& prepare, FaultOperation fault,
                               int run_length, int error_code, const std::function<std::int16_t()>& update) {
  ChildRun run;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return run;
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    dup2(pipe_ends[1], 1);
    os_set_flush_deferred(true);  // the disk flush is no part of what is checked
    for (int n = first_n; n < 1000; ++n) {
      std::printf("\nSTART %d\n", n);
      std::fflush(stdout);
      std::string problem = prepare();
      int rc = -1;
      int calls = 0;
      if (problem.empty()) {
        if (error_code != 0) {
          inject_system_errors(fault, n, run_length, error_code);
        } else {
          inject_faults(fault, n, run_length);
        }
        rc = update();
        calls = fault_call_count(fault);
        clear_faults();
        // Nothing that fails is left half done, the members' counts included,
        // unless the update says 105; a busy lock never ends in that.
        const bool lock_fault = fault == FaultOperation::lock;
        if (rc != status::undo_failed || lock_fault)
          problem = data_and_indexes_disagree(shop::items) + tree_findings(shop::items);
        if (rc == status::undo_failed && lock_fault) problem += "a busy lock ended in 105";
      }
      std::printf("\nATTEMPT %d %d %d %s\n", n, rc, calls, problem.c_str());
      std::fflush(stdout);
      if (calls < n) break;
    }
    std::printf("\nDONE\n");
    std::fflush(stdout);
    _exit(0);
  }
  close(pipe_ends[1]);
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0) run.output.append(chunk, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("ATTEMPT ", 0) == 0 || line.rfind("START ", 0) == 0 || line == "DONE") run.lines.push_back(line);
  }
  return run;
}

// Makes the nth call of `fault` fail during one update (with the run_length - 1
// calls after it), for n = 1, 2, ... until the update no longer meets the
// fault. After every failure the data file and its indexes must agree again,
// or the update must say 105. error_code: the calls fail as the system fails
// them with that error, instead of plainly.
void run_with_faults(const std::string& name, FaultOperation fault, const std::function<std::string()>& prepare,
                     const std::function<std::int16_t()>& update, int run_length = 1, int error_code = 0) {
  int failures = 0;
  int next = 1;
  bool done = false;
  while (!done && next < 1000) {
    ChildRun run = run_attempts_in_child(next, prepare, fault, run_length, error_code, update);
    int started = next;
    for (const std::string& line : run.lines) {
      if (line == "DONE") {
        done = true;
        break;
      }
      std::istringstream fields(line);
      std::string word;
      int n = 0;
      fields >> word >> n;
      if (word == "START") {
        started = n;
        continue;
      }
      int rc = 0;
      int calls = 0;
      fields >> rc >> calls;
      std::string problem;
      std::getline(fields, problem);
      if (!problem.empty() && problem[0] == ' ') problem.erase(0, 1);
      SCOPED_TRACE(name + ": call " + std::to_string(n) + " failing, status " + std::to_string(rc));
      EXPECT_EQ(problem, "");
      if (rc != 0) ++failures;
      if (calls < n) {
        EXPECT_EQ(rc, 0);
      }
      if (calls >= n && fault == FaultOperation::lock) {
        EXPECT_TRUE(rc == status::node_locked || rc == status::record_locked || rc == 0) << rc;
      }
      next = n + 1;
    }
    if (!done) {
      ADD_FAILURE() << name << ": call " << started << " failing ended the program:\n"
                    << run.output.substr(run.output.rfind("START") == std::string::npos ? 0 : run.output.rfind("START"));
      next = started + 1;
    }
  }
  EXPECT_GT(failures, 0) << name << ": no failing call reached the update";
}

TEST_F(Updates, EveryFailingCallIsTakenBack) {
  EXPECT_EQ(isam_close(), 0);  // each attempt opens its own copy
  struct Kind {
    FaultOperation fault;
    const char* name;
    int run_length;
    int error_code;  // 0: the call plainly fails
  };
  // The lock kind times out each lock of the update in turn, as a register
  // holding that byte throughout would: the update either completes (a split
  // that could not be passed up still leaves every key found) or fails with
  // the lock's status, and nothing it changed stays behind. A network drive
  // lost at a write may have taken part of it: a rewrite then puts the old
  // image back as after a short write, and when the drive stays gone that
  // write fails too and the rewrite says 105.
  const int drive_lost = lost_drive_error_code();
  const Kind kinds[] = {{FaultOperation::write, "write", 1, 0},
                        {FaultOperation::write, "drive lost at a write", 1, drive_lost},
                        {FaultOperation::write, "drive lost for good", 1000, drive_lost},
                        {FaultOperation::read, "read", 1, 0},
                        {FaultOperation::seek, "seek", 1, 0},
                        {FaultOperation::lock, "lock time-out", lock_time_out, 0}};
  auto fresh = [this]() -> std::string {
    reopen_fresh();
    return isam_status == 0 ? "" : "open failed";
  };
  auto fresh_at_d04 = [this]() -> std::string {
    reopen_fresh();
    return find("D04", buffer) == 0 ? "" : "D04 not found";
  };
  for (const Kind& kind : kinds) {
    run_with_faults(std::string("add, ") + kind.name, kind.fault, fresh, [this] {
      second = shop::item_record({"N09", "nut", "TAN", 0});
      return isam_add_record(shop::items, second.data());
    }, kind.run_length, kind.error_code);
    run_with_faults(std::string("rewrite, ") + kind.name, kind.fault, fresh_at_d04, [this] {
      Item changed = shop::item_of(buffer.data());
      changed.code = "Q17";
      changed.name = "quince";
      changed.tag = "BLU";
      second = shop::item_record(changed);
      return isam_rewrite_record(shop::items, second.data());
    }, kind.run_length, kind.error_code);
    run_with_faults(std::string("delete, ") + kind.name, kind.fault, fresh_at_d04,
                    [] { return isam_delete_record(shop::items); }, kind.run_length, kind.error_code);
  }
}

#endif  // !_WIN32

}  // namespace
