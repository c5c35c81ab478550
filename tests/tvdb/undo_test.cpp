// tvdb undo and the undo log every change goes through: TVMEND's automatic
// deletions and rewrites, TVAUDIT's rewrites, set-key and delete, and each
// slot tvdb repair changes, taken back with the records at their old offsets
// and their keys in every index; entries whose record changed since refused
// by name; a change that did not happen (a record another register holds)
// never offered for undoing; a repair that cannot log changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "file/region_locks.h"
#include "tests/support/other_program.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace {

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

Bytes slot_bytes(const std::string& path, std::uint32_t offset, std::uint32_t length) {
  const Bytes file = read_file_bytes(path);
  if (offset + length > file.size()) return {};
  return Bytes(file.begin() + offset, file.begin() + offset + length);
}

std::vector<std::vector<std::string>> inventory_keys(const std::string& dir) {
  return {index_entries(dir, sample::inventory_index), index_entries(dir, sample::inventory_description)};
}

TEST(TvdbUndo, TvmendAutomaticDeletionTakenBackPutsEveryRecordAtItsOldOffset) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const Bytes data_before = read_file_bytes(dir.file("INVENT.DAT"));
  const auto keys_before = inventory_keys(dir.path());
  const FileHeader header_before = read_header(dir.file("INVENT.DAT"));

  const ProgramResult mended = run_program(program_path("tvmend"), {"I"}, dir.path(), " Y", 60);
  ASSERT_EQ(mended.exit_code, 0);
  EXPECT_EQ(count_lines_with(mended.errors, "tvmend: file 1: the record at offset "), 5) << mended.errors;
  EXPECT_NE(mended.errors.find("tvmend: file 1: 31 records read, 5 faulty, 0 written, 5 deleted, 0 skipped, 0 failed\n"),
            std::string::npos)
      << mended.errors;
  ASSERT_EQ(read_header(dir.file("INVENT.DAT")).entry_count, header_before.entry_count - 5);
  EXPECT_EQ(count_lines_with(text_of(dir.file("tvdb-undo.log")), " release by tvmend file 1 INVENT.DAT @"), 5);
  EXPECT_EQ(count_lines_with(text_of(dir.file("tvdb-undo.log")), " done "), 5);

  const ProgramResult undone = run_tvdb(dir.path(), {"undo", "--all"});
  EXPECT_EQ(undone.exit_code, 0) << undone.output << undone.errors;
  EXPECT_EQ(count_lines_with(undone.output, " put back with key "), 5) << undone.output;
  // Every record at its old offset with its old bytes, the chain and the
  // count as they were: the data file is the same to the byte.
  EXPECT_TRUE(read_file_bytes(dir.file("INVENT.DAT")) == data_before) << "the data file differs";
  EXPECT_EQ(inventory_keys(dir.path()), keys_before);
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;

  // Taken back once: a second undo finds nothing, and the list says why.
  const auto after = database_files(dir.path());
  EXPECT_NE(run_tvdb(dir.path(), {"undo"}).output.find("nothing in tvdb-undo.log to undo"), std::string::npos);
  EXPECT_EQ(count_lines_with(run_tvdb(dir.path(), {"undo", "--list"}).output, "done, undone by entry "), 5);
  EXPECT_TRUE(database_files(dir.path()) == after);
}

TEST(TvdbUndo, TvmendRenumberingTakenBack) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const Bytes data_before = read_file_bytes(dir.file("INVENT.DAT"));
  const auto keys_before = inventory_keys(dir.path());
  // The first faulty record gets 1030, the number of a genuine record.
  const ProgramResult mended = run_program(program_path("tvmend"), {"I"}, dir.path(), " n1030\r\r", 60);
  ASSERT_NE(mended.output.find("Updated to Inventory data file."), std::string::npos) << mended.output;
  EXPECT_NE(mended.errors.find(" 1 written, 0 deleted, "), std::string::npos) << mended.errors;
  ASSERT_EQ(count_lines_with(text_of(dir.file("tvdb-undo.log")), " rewrite by tvmend file 1 INVENT.DAT @"), 1);

  const ProgramResult undone = run_tvdb(dir.path(), {"undo"});
  EXPECT_EQ(undone.exit_code, 0) << undone.output << undone.errors;
  EXPECT_TRUE(read_file_bytes(dir.file("INVENT.DAT")) == data_before);
  EXPECT_EQ(inventory_keys(dir.path()), keys_before);
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
}

class TvdbUndoBulk : public ::testing::Test {
 protected:
  void SetUp() override {
    create_database(dir.path(), bulk_layout(1));
    ASSERT_EQ(load_bulk(dir.path(), 0, records).exit_code, 0);
  }
  std::string at(std::uint32_t slot) const { return "@" + std::to_string(bulk_slot(slot)); }
  Bytes slot(std::uint32_t n) const { return slot_bytes(dir.file("BULK.DAT"), bulk_slot(n), bulk_record_length); }
  std::vector<std::vector<std::string>> keys() const {
    return {index_entries(dir.path(), bulk_number_index), index_entries(dir.path(), bulk_name_member),
            index_entries(dir.path(), bulk_code_index)};
  }
  static constexpr std::uint32_t records = 50;
  TempDir dir;
};

// Released slots lie on a chain; the one tvdb undo puts back may lie at its
// end, behind slots released later by others.
TEST_F(TvdbUndoBulk, ADeletedRecordComesBackFromAnywhereInTheReleasedChain) {
  const Bytes data_before = read_file_bytes(dir.file("BULK.DAT"));
  const auto keys_before = keys();
  ASSERT_EQ(run_tvdb(dir.path(), {"delete", "1", at(10)}).exit_code, 0);
  delete_bulk_records(dir.path(), {20, 30});  // the chain: 30, 20, 10
  const ProgramResult undone = run_tvdb(dir.path(), {"undo"});
  ASSERT_EQ(undone.exit_code, 0) << undone.output << undone.errors;
  EXPECT_TRUE(slot(10) == Bytes(data_before.begin() + bulk_slot(10), data_before.begin() + bulk_slot(11)));
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, records - 2);
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0) << run_tvdb(dir.path(), {"check"}).output;
  // The two others are still on the chain (30, then 20): added again, they
  // take those slots.
  ASSERT_EQ(load_bulk(dir.path(), 30, 1).exit_code, 0);
  ASSERT_EQ(load_bulk(dir.path(), 20, 1).exit_code, 0);
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).deleted_chain_head, 0u);
  EXPECT_EQ(keys(), keys_before);
}

TEST(TvdbUndo, AnEntryWhoseRecordChangedSinceIsRefusedByName) {
  const std::string five = "@" + std::to_string(bulk_slot(5));
  struct Case {
    const char* what;
    std::vector<std::string> change;                  // the logged change
    std::function<void(const TempDir&)> since;        // what happened to the record afterwards
    const char* why;
  };
  const Case cases[] = {
      {"the released slot taken by a new record", {"delete", "1", five},
       [](const TempDir& dir) { ASSERT_EQ(load_bulk(dir.path(), 900, 1).exit_code, 0); },
       "the record has changed since; not undone"},
      {"the record changed behind the log's back", {"set-key", "1", five, "7777"},
       [](const TempDir& dir) { patch(dir.file("BULK.DAT"), bulk_slot(5) + 60, to_bytes("changed")); },
       "the record has changed since; not undone"},
      {"its key taken by a record added since, elsewhere", {"delete", "1", five},
       [](const TempDir& dir) {
         delete_bulk_records(dir.path(), {8});  // the new record takes slot 8, not 5
         ASSERT_EQ(load_bulk(dir.path(), 5, 1).exit_code, 0);
       },
       "status 2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    create_database(dir.path(), bulk_layout(1));
    ASSERT_EQ(load_bulk(dir.path(), 0, 50).exit_code, 0);
    ASSERT_EQ(run_tvdb(dir.path(), c.change).exit_code, 0);
    c.since(dir);
    const auto before = database_files(dir.path());
    const ProgramResult refused = run_tvdb(dir.path(), {"undo", "--all"});
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    // One line names the entry, the record's place and key, and why.
    ASSERT_EQ(count_lines_with(refused.errors, "tvdb undo: entry 0 ("), 1) << refused.errors;
    EXPECT_EQ(count_lines_with(refused.errors, " of BULK.DAT " + five + ", key \"       6\": "), 1) << refused.errors;
    EXPECT_EQ(count_lines_with(refused.errors, c.why), 1) << refused.errors;
    EXPECT_NE(refused.output.find("0 undone, 1 not undone"), std::string::npos) << refused.output;
    EXPECT_TRUE(database_files(dir.path()) == before) << "a refused undo changed a file";
  }
}

// A record that another register holds: set-key and delete wait a while,
// then say so and leave nothing that tvdb undo would take back.
TEST_F(TvdbUndoBulk, AChangeOfAHeldRecordSaysSoAndLeavesNothingToUndo) {
  OtherProgram other;
  ASSERT_TRUE(other.running());
  const int handle = other.open(dir.file("CONTROL.DAT"), ShareMode::shared);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(other.lock(handle, lock_position(bulk_data, bulk_slot(3), bulk_record_length)), 0);
  const auto before = database_files(dir.path());
  for (const std::vector<std::string>& change :
       {std::vector<std::string>{"set-key", "1", at(3), "7777"}, std::vector<std::string>{"delete", "1", at(3)}}) {
    SCOPED_TRACE(change[0]);
    const ProgramResult held = run_tvdb(dir.path(), change);
    EXPECT_EQ(held.exit_code, 1);
    EXPECT_NE(held.errors.find("another register holds the record at BULK.DAT " + at(3)), std::string::npos)
        << held.errors;
    EXPECT_NE(held.errors.find("nothing changed: try again"), std::string::npos) << held.errors;
    EXPECT_EQ(held.errors.find("rebuild"), std::string::npos) << held.errors;
  }
  EXPECT_TRUE(database_files(dir.path()) == before);
  EXPECT_EQ(count_lines_with(text_of(dir.file("tvdb-undo.log")), " failed "), 2);
  EXPECT_EQ(count_lines_with(run_tvdb(dir.path(), {"undo", "--list"}).output, "failed (status 42)"), 2);
  EXPECT_NE(run_tvdb(dir.path(), {"undo", "--all"}).output.find("nothing in tvdb-undo.log to undo"),
            std::string::npos);
  ASSERT_EQ(other.unlock(handle, lock_position(bulk_data, bulk_slot(3), bulk_record_length)), 0);
  EXPECT_EQ(run_tvdb(dir.path(), {"set-key", "1", at(3), "7777"}).exit_code, 0) << "free again";
}

TEST_F(TvdbUndoBulk, LastNTakesBackTheNewestChangesFirst) {
  const Bytes data_before = read_file_bytes(dir.file("BULK.DAT"));
  ASSERT_EQ(run_tvdb(dir.path(), {"set-key", "1", at(4), "7000"}).exit_code, 0);
  ASSERT_EQ(run_tvdb(dir.path(), {"set-key", "1", at(4), "7001"}).exit_code, 0);
  ASSERT_EQ(run_tvdb(dir.path(), {"delete", "1", at(6)}).exit_code, 0);
  const ProgramResult two = run_tvdb(dir.path(), {"undo", "--last", "2"});
  ASSERT_EQ(two.exit_code, 0) << two.errors;
  EXPECT_FALSE(slot(6).empty());
  EXPECT_TRUE(slot(6) == Bytes(data_before.begin() + bulk_slot(6), data_before.begin() + bulk_slot(7)));
  const Bytes four = slot(4);
  ASSERT_FALSE(four.empty());
  EXPECT_EQ(std::string(four.begin(), four.begin() + 8), "    7000") << "the second set-key taken back";
  ASSERT_EQ(run_tvdb(dir.path(), {"undo"}).exit_code, 0);
  EXPECT_TRUE(read_file_bytes(dir.file("BULK.DAT")) == data_before);
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"undo", "--last", "0"},
                                              std::vector<std::string>{"undo", "--last"},
                                              std::vector<std::string>{"undo", "--every"}})
    EXPECT_EQ(run_tvdb(dir.path(), bad).exit_code, 2) << bad.back();
}

TEST(TvdbUndo, TvmendWithoutALogSaysSoOnceAndWorksAsBefore) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  TempDir reference;
  ASSERT_EQ(write_sample_database(reference.path()), "");
  const ProgramResult logged = run_program(program_path("tvmend"), {"I"}, reference.path(), " Y", 60);
  std::filesystem::create_directory(dir.file("tvdb-undo.log"));  // nothing can be appended there
  const ProgramResult unlogged = run_program(program_path("tvmend"), {"I"}, dir.path(), " Y", 60);
  EXPECT_EQ(unlogged.output, logged.output);
  EXPECT_EQ(count_lines_with(unlogged.errors, "tvdb undo cannot take them back"), 1) << unlogged.errors;
  EXPECT_EQ(count_lines_with(unlogged.errors, "tvmend: file 1: the record at offset "), 5) << unlogged.errors;
  EXPECT_TRUE(read_file_bytes(dir.file("INVENT.DAT")) == read_file_bytes(reference.file("INVENT.DAT")));
}

constexpr std::uint32_t inventory_slot = 512;  // the sample's Inventory records, from offset 512 on

std::uint32_t sample_used_end(const std::string& dir) {
  return static_cast<std::uint32_t>(read_header(dir + "/INVENT.DAT").last_used_byte) + 1;
}

// The slots of the lines of the log that hold `part`.
std::set<std::uint32_t> offsets_logged(const std::string& log, const std::string& part) {
  std::set<std::uint32_t> offsets;
  for (const std::string& line : lines_of(log)) {
    if (line.find(part) == std::string::npos) continue;
    const std::size_t at = line.find(" @");
    if (at != std::string::npos) offsets.insert(static_cast<std::uint32_t>(std::stoul(line.substr(at + 2))));
  }
  return offsets;
}

struct RepairUndoCase {
  const char* name;
  std::function<void(const std::string& dir)> damage;
  int releases;       // set-aside slots inside the used space: back as records, keys in the index
  int fills;          // slots (or pieces) past the used end: back as they were, no records
  bool sound_after;   // check after the undo
};

// Whatever repair did to a slot, tvdb undo --all puts the slot's bytes back;
// only the links of released slots stay the repair's (listed, not undone).
TEST(TvdbUndo, RepairsSlotChangesTakenBackByteForByte) {
  const std::vector<RepairUndoCase> cases = {
      {"garbage past the used end",
       [](const std::string& dir) {
         patch(dir + "/INVENT.DAT", sample_used_end(dir), garbage(2 * inventory_slot, 7));
       },
       0, 2, false},
      {"a garbage slot between records, behind a used end damaged to 0",
       [](const std::string& dir) {
         patch(dir + "/INVENT.DAT", 6656, garbage(inventory_slot, 3));  // a released slot of the sample
         Bytes zero(4, 0);
         patch(dir + "/INVENT.DAT", 28, zero);
       },
       1, 0, true},
      {"the last record cut in the middle",
       [](const std::string& dir) {
         Bytes bytes = read_file_bytes(dir + "/INVENT.DAT");
         bytes.resize(sample_used_end(dir) - inventory_slot + 100);
         write_file_bytes(dir + "/INVENT.DAT", bytes);
       },
       0, 1, false},
  };
  for (const RepairUndoCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(write_sample_database(dir.path()), "");
    c.damage(dir.path());
    const Bytes damaged = read_file_bytes(dir.file("INVENT.DAT"));

    const ProgramResult repaired = run_tvdb(dir.path(), {"repair", "1"});
    ASSERT_TRUE(repaired.exit_code == 0 || repaired.exit_code == 4) << repaired.output << repaired.errors;
    const std::string log = text_of(dir.file("tvdb-undo.log"));
    const std::set<std::uint32_t> released = offsets_logged(log, " release by repair file 1 INVENT.DAT @");
    const std::set<std::uint32_t> filled = offsets_logged(log, " fill by repair file 1 INVENT.DAT @");
    const std::set<std::uint32_t> relinked = offsets_logged(log, " relink by repair file 1 INVENT.DAT @");
    EXPECT_EQ(released.size(), static_cast<std::size_t>(c.releases)) << log;
    EXPECT_EQ(filled.size(), static_cast<std::size_t>(c.fills)) << log;
    EXPECT_EQ(count_lines_with(log, " done "), c.releases + c.fills + static_cast<int>(relinked.size())) << log;
    EXPECT_NE(read_file_bytes(dir.file("INVENT.DAT")), damaged);

    const ProgramResult undone = run_tvdb(dir.path(), {"undo", "--all"});
    EXPECT_EQ(undone.exit_code, 0) << undone.output << undone.errors;
    EXPECT_NE(undone.output.find("undo: " + std::to_string(c.releases + c.fills) + " undone, 0 not undone"),
              std::string::npos)
        << undone.output;
    // Every slot as it was before the repair, to the byte, but the links the
    // repair gave released slots (the first five bytes: mark and link).
    const Bytes after = read_file_bytes(dir.file("INVENT.DAT"));
    ASSERT_EQ(after.size(), damaged.size());
    for (std::uint32_t slot = inventory_slot; slot < after.size(); slot += inventory_slot) {
      const std::uint32_t end = std::min<std::uint32_t>(slot + inventory_slot, static_cast<std::uint32_t>(after.size()));
      const std::uint32_t from = relinked.count(slot) != 0 ? slot + 5 : slot;
      EXPECT_TRUE(std::equal(after.begin() + from, after.begin() + end, damaged.begin() + from)) << "slot " << slot;
    }
    // A release taken back is a record again, its key in the index at its offset.
    const std::vector<std::string> entries = index_entries(dir.path(), sample::inventory_index);
    for (std::uint32_t offset : released)
      EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                              [&](const std::string& e) { return e.ends_with("|" + std::to_string(offset)); }),
                1)
          << offset;
    const ProgramResult checked = run_tvdb(dir.path(), {"check"});
    EXPECT_EQ(checked.exit_code, c.sound_after ? 0 : 1) << checked.output;
    for (std::uint32_t offset : filled) {
      if (offset + inventory_slot > after.size()) continue;  // the piece of a cut record: no slot
      EXPECT_NE(checked.output.find("offset " + std::to_string(offset) + ": slot past the used end looks active"),
                std::string::npos)
          << checked.output;
    }
    // The relinks are listed, and not offered again.
    EXPECT_EQ(count_lines_with(run_tvdb(dir.path(), {"undo", "--list"}).output, "a released slot's link, no record"),
              static_cast<int>(relinked.size()));
    EXPECT_NE(run_tvdb(dir.path(), {"undo"}).output.find("nothing in tvdb-undo.log to undo"), std::string::npos);
  }
}

// Every regular file of the directory with its bytes (the log may be a directory here).
std::vector<std::pair<std::string, Bytes>> regular_files(const std::string& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.emplace_back(entry.path().filename().string(), read_file_bytes(entry.path().string()));
  std::sort(files.begin(), files.end());
  return files;
}

// The log is repair's promise: without it nothing changes, not even the
// backup or the loss lists, and it says why.
TEST(TvdbUndo, ARepairThatCannotWriteTheLogChangesNothing) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  patch(dir.file("INVENT.DAT"), sample_used_end(dir.path()), garbage(2 * inventory_slot, 7));
  std::filesystem::create_directory(dir.file("tvdb-undo.log"));  // nothing can be appended there
  const auto before = regular_files(dir.path());
  const ProgramResult repaired = run_tvdb(dir.path(), {"repair"});
  EXPECT_EQ(repaired.exit_code, 1) << repaired.output << repaired.errors;
  EXPECT_NE(repaired.errors.find("INVENT.DAT: cannot open tvdb-undo.log"), std::string::npos) << repaired.errors;
  EXPECT_NE(repaired.errors.find("so nothing was changed"), std::string::npos) << repaired.errors;
  EXPECT_TRUE(regular_files(dir.path()) == before);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tvdb-undo.log")));
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 1);
}

// TVAUDIT's confirmed rewrites, taken back: every record's old bytes, its
// invalid amounts included, and a sound database.
TEST(TvdbUndo, TvauditRewritesTakenBack) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const Bytes data_before = read_file_bytes(dir.file("INVENT.DAT"));
  const auto keys_before = inventory_keys(dir.path());
  const ProgramResult audited = run_program(program_path("tvaudit"), {"I"}, dir.path(), std::string(10, '\r'), 60);
  ASSERT_EQ(audited.exit_code, 0);
  const int written = count_lines_with(audited.output, "Updated to Inventory data file.");
  ASSERT_GT(written, 0) << audited.output;
  ASSERT_FALSE(read_file_bytes(dir.file("INVENT.DAT")) == data_before);
  EXPECT_EQ(count_lines_with(text_of(dir.file("tvdb-undo.log")), " rewrite by tvaudit file 1 INVENT.DAT @"), written);

  const ProgramResult undone = run_tvdb(dir.path(), {"undo", "--all"});
  EXPECT_EQ(undone.exit_code, 0) << undone.output << undone.errors;
  EXPECT_EQ(count_lines_with(undone.output, " rewritten as it was"), written) << undone.output;
  EXPECT_TRUE(read_file_bytes(dir.file("INVENT.DAT")) == data_before);
  EXPECT_EQ(inventory_keys(dir.path()), keys_before);
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
}

// Without a log TVAUDIT says so once on standard error; its standard output
// and its changes are what they are with one.
TEST(TvdbUndo, TvauditWithoutALogSaysSoOnceAndWorksAsBefore) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  TempDir reference;
  ASSERT_EQ(write_sample_database(reference.path()), "");
  const std::string answers(10, '\r');
  const ProgramResult logged = run_program(program_path("tvaudit"), {"I"}, reference.path(), answers, 60);
  std::filesystem::create_directory(dir.file("tvdb-undo.log"));
  const ProgramResult unlogged = run_program(program_path("tvaudit"), {"I"}, dir.path(), answers, 60);
  EXPECT_EQ(unlogged.output, logged.output);
  EXPECT_EQ(count_lines_with(unlogged.errors, "tvaudit: cannot open tvdb-undo.log"), 1) << unlogged.errors;
  EXPECT_TRUE(read_file_bytes(dir.file("INVENT.DAT")) == read_file_bytes(reference.file("INVENT.DAT")));
}

}  // namespace
