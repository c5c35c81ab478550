// A data file cut short behind the back of a database opened exclusive or
// shared (by a program that ignores the sharing modes): finds, walks in key
// order and walks in physical order must end where a plain read of the cut
// file ends them, with its status, however much of the file the handle had
// read ahead or mapped before the cut. The plain read is the same operation after the
// database was closed and opened again (a fresh handle holds nothing).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file/record_space.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "platform/os_files.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/mapped_bytes.h"
#include "tests/support/test_support.h"

namespace {

using shop::Item;

constexpr std::uint64_t first_slot = 128;  // the first record of 32-byte records
constexpr std::uint64_t slot = shop::item_length;

// A database of `records` items in order, made once and copied for each case.
struct Database {
  TempDir dir;
  std::uint32_t records = 0;
};

std::unique_ptr<Database> make_database(std::uint32_t records) {
  auto db = std::make_unique<Database>();
  db->records = records;
  shop::create_files(db->dir.path(), 0);
  ScopedChdir in_dir(db->dir.path());
  // One flush at the end, as a bulk load makes it.
  os_set_flush_deferred(true);
  struct FlushAtTheEnd {
    ~FlushAtTheEnd() { os_set_flush_deferred(false); }
  } flush_at_the_end;
  if (isam_open("ZK$.P") != 0) {
    ADD_FAILURE() << "open: " << isam_status;
    return nullptr;
  }
  for (std::uint32_t i = 0; i < records; ++i) {
    Bytes record = shop::item_record({code_of(i), "item", "", i});
    if (isam_add_record(shop::items, record.data()) != 0) {
      ADD_FAILURE() << "add " << i << ": " << isam_status;
      return nullptr;
    }
  }
  if (isam_close() != 0) return nullptr;
  return db;
}

enum class Operation { finds, key_walk, physical_walk };

// What the operation met, step by step: each status and the record it gave.
// Records past the cut are counted apart, so that the plain read itself is
// seen to be right.
struct CutReadOutcome {
  std::vector<std::string> steps;
  int past_the_cut = 0;
};

CutReadOutcome run(Operation operation, std::uint32_t records, std::uint64_t cut) {
  CutReadOutcome outcome;
  Bytes buffer(shop::item_length);
  auto note = [&](std::int16_t rc) {
    std::string step = std::to_string(rc);
    if (rc == 0) {
      step += " " + shop::item_of(buffer.data()).code;
      if (current_record_offset[shop::items] + slot > cut) ++outcome.past_the_cut;
    }
    outcome.steps.push_back(step);
  };
  if (operation == Operation::finds) {
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t i = 0; i < records; i += 37) wanted.push_back(i);
    const std::uint64_t at_cut = cut > first_slot ? (cut - first_slot) / slot : 0;
    for (std::uint64_t i = at_cut > 2 ? at_cut - 2 : 0; i < at_cut + 3 && i < records; ++i)
      wanted.push_back(static_cast<std::uint32_t>(i));
    wanted.push_back(records - 1);
    for (std::uint32_t i : wanted) note(isam_find_record(shop::item_code, code_key(code_of(i)).data(), buffer.data()));
    return outcome;
  }
  const FileNumber file = operation == Operation::key_walk ? shop::item_code : shop::items;
  std::int16_t rc = isam_first_record(file, buffer.data());
  note(rc);
  for (std::uint32_t n = 0; rc == 0 && n <= records; ++n) note(rc = isam_next_record(file, buffer.data()));
  return outcome;
}

struct Cut {
  const char* name;
  std::uint64_t (*length)(std::uint64_t size);
};
const Cut cuts[] = {
    {"inside a record far before the end", [](std::uint64_t size) { return size / 3 / 4096 * 4096 + 1000; }},
    {"on a record boundary", [](std::uint64_t size) { return first_slot + (size - first_slot) / 2 / slot * slot; }},
    {"to the header", [](std::uint64_t) { return first_slot; }},
    {"inside the last page", [](std::uint64_t size) { return size - 20; }},
};

const char* name_of(Operation operation) {
  switch (operation) {
    case Operation::finds: return "finds";
    case Operation::key_walk: return "key walk";
    case Operation::physical_walk: return "physical walk";
  }
  return "?";
}

class CutDataFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    small = make_database(1500).release();  // 48 KiB: the read-ahead holds all of it
    large = make_database(131072).release();  // 4 MiB
  }
  static void TearDownTestSuite() {
    delete small;
    delete large;
  }
  static Database* small;
  static Database* large;
};
Database* CutDataFile::small = nullptr;
Database* CutDataFile::large = nullptr;

TEST_F(CutDataFile, EveryReadEndsWhereThePlainReadEnds) {
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  for (Database* db : {small, large}) {
    const std::uint64_t size = std::filesystem::file_size(db->dir.file("ITEMS.DAT"));
    for (const Cut& cut : cuts) {
      const std::uint64_t cut_length = cut.length(size);
      // The read-ahead holds all of a small file from its first read on,
      // so no read of it is scattered and its handle never maps it (the
      // platform's own tests cut small mapped files).
      for (bool mapped : {false, true}) {
        if (mapped && db == small) continue;
        // Shared: the finds' reads, which a shared handle copies from its
        // mapping too. Its physical walk is not among them: a shared walk
        // takes the records of a fill up to a few milliseconds old, cut or not.
        for (bool shared : {false, true}) {
          for (Operation operation : {Operation::finds, Operation::key_walk, Operation::physical_walk}) {
            if (shared && operation == Operation::physical_walk) continue;
            std::ostringstream where;
            where << db->records << " records, cut " << cut.name << " (" << cut_length << " of " << size << "), "
                  << (mapped ? "mapped, " : "not mapped, ") << (shared ? "shared, " : "exclusive, ")
                  << name_of(operation);
            SCOPED_TRACE(where.str());
            TempDir dir;
            for (const auto& entry : std::filesystem::directory_iterator(db->dir.path()))
              std::filesystem::copy_file(entry.path(), dir.path() + "/" + entry.path().filename().string());
            if (shared) write_file_text(dir.file("ZK$.P"), shop::parameter_text(1));
            ScopedChdir in_dir(dir.path());
            const std::string data_path = dir.file("ITEMS.DAT");
            ASSERT_EQ(isam_open("ZK$.P"), 0);
            Bytes buffer(shop::item_length);
            if (mapped) {
              // Finds in random order: scattered reads of the data file, after
              // enough of which the handle maps it.
              std::mt19937 random(5);
              for (int i = 0; i < 3000; ++i) {
                const std::string code = code_of(static_cast<std::uint32_t>(random() % db->records));
                ASSERT_EQ(isam_find_record(shop::item_code, code_key(code).data(), buffer.data()), 0);
              }
              ASSERT_GE(mapped_bytes(data_path), size) << "the data file was not mapped";
            }
            // A physical walk that stops a few KiB before the cut (a walk run to
            // the end would leave the read-ahead empty): the read-ahead then
            // holds the bytes around the cut, all of a small file.
            std::int16_t rc = isam_first_record(shop::items, buffer.data());
            while (rc == 0 && current_record_offset[shop::items] + 4096 < cut_length)
              rc = isam_next_record(shop::items, buffer.data());
            ASSERT_EQ(rc, 0);

            int fd = open(data_path.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cut_length)), 0);
            ASSERT_EQ(close(fd), 0);

            const CutReadOutcome after_cut = run(operation, db->records, cut_length);
            EXPECT_EQ(isam_close(), 0);
            ASSERT_EQ(isam_open("ZK$.P"), 0);
            const CutReadOutcome plain = run(operation, db->records, cut_length);
            EXPECT_EQ(isam_close(), 0);
            EXPECT_EQ(plain.past_the_cut, 0) << "the plain read gave a record past the cut";
            EXPECT_EQ(after_cut.past_the_cut, 0) << "records handed out past the cut";
            EXPECT_EQ(after_cut.steps.size(), plain.steps.size());
            int differ = 0;
            for (std::size_t i = 0; i < std::min(plain.steps.size(), after_cut.steps.size()); ++i) {
              if (after_cut.steps[i] != plain.steps[i] && ++differ <= 3)
                ADD_FAILURE() << "step " << i << ": " << after_cut.steps[i] << ", the plain read " << plain.steps[i];
            }
            EXPECT_EQ(differ, 0);
          }
        }
      }
    }
  }
}

}  // namespace
