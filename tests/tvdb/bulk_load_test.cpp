// tvdb load of a named file into an empty data file opened exclusive: the
// records go in large transfers and each index is built bottom-up. The data
// file must end byte for byte as the record-by-record load (from a pipe)
// leaves it, the index files as tvdb rebuild writes them for those records;
// refusals and the dry run behave as they do for shared files; and a load
// killed at any step of the bulk path is finished by --resume (to the very
// bytes of an uncut load) or made sound by repair with every record once.
#include <gtest/gtest.h>

#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/record_fill.h"
#include "tools/sampledb/sample_database.h"

namespace {

constexpr const char* database_names[] = {"BULK.DAT", "BULK.IDX", "BULKCODE.IDX", "CONTROL.DAT"};

Bytes bytes_of(const std::vector<std::pair<std::string, Bytes>>& files, const std::string& name) {
  for (const auto& [n, bytes] : files)
    if (n == name) return bytes;
  ADD_FAILURE() << name << " is missing";
  return {};
}

// The environment variable set for the programs run while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, long value) : name_(name) {
    set_environment(name_, std::to_string(value).c_str());
  }
  ~ScopedVariable() { set_environment(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
};

// A fresh exclusive database with records.bin holding `count` records. With
// `reversed`, the code index compares its keys from the last byte to the
// first (key type 1, as files made elsewhere may have it), an order their
// bytes do not sort in.
void fresh_exclusive(const TempDir& dir, std::uint32_t count, bool reversed = false) {
  create_database(dir.path(), bulk_layout(0));
  write_file_text(dir.file("records.bin"), bulk_records(0, count));
  if (reversed) patch(dir.file("BULKCODE.IDX"), 17, Bytes{1});
}

TEST(TvdbBulkLoad, LeavesTheDataFileOfTheRecordByRecordLoadAndTheIndexesOfARebuild) {
  struct Case {
    const char* what;
    std::uint32_t records;
    long chunk;  // records a transfer; 0: the program's own size
    bool reversed;
  };
  const Case cases[] = {{"one record", 1, 0, false},
                        {"a few chunks, the last one short", 2500, 700, false},
                        {"chunks of one record", 60, 1, false},
                        {"the program's own chunks", 20000, 0, false},
                        {"a key compared from its last byte", 3000, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir bulk;
    fresh_exclusive(bulk, c.records, c.reversed);
    ProgramResult loaded;
    {
      const ScopedVariable chunk("TVDB_TEST_BULK_CHUNK_RECORDS", c.chunk > 0 ? c.chunk : -1);
      loaded = run_tvdb(bulk.path(), {"load", "1", "records.bin"});
    }
    ASSERT_EQ(loaded.exit_code, 0) << loaded.errors;
    EXPECT_EQ(loaded.output, std::to_string(c.records) + " records added to file 1\n");
    EXPECT_EQ(loaded.errors, "");
    const auto bulk_files = directory_snapshot(bulk.path());
    EXPECT_EQ(bulk_files.size(), 6u) << "no file beside the database's, the input and the parameter file";

    // From a pipe the records go in one by one.
    TempDir one_by_one;
    fresh_exclusive(one_by_one, c.records, c.reversed);
    const ProgramResult piped = run_tvdb(one_by_one.path(), {"load", "1"}, bulk_records(0, c.records));
    ASSERT_EQ(piped.exit_code, 0) << piped.errors;
    EXPECT_EQ(piped.output, loaded.output);
    for (FileNumber key : {bulk_number_index, bulk_name_member, bulk_code_index})
      EXPECT_TRUE(index_entries(bulk.path(), key) == index_entries(one_by_one.path(), key)) << "key " << key;
    const auto added_files = directory_snapshot(one_by_one.path());
    for (const char* name : {"BULK.DAT", "CONTROL.DAT"})
      EXPECT_TRUE(bytes_of(bulk_files, name) == bytes_of(added_files, name)) << name;
    const ProgramResult rebuilt = run_tvdb(one_by_one.path(), {"rebuild", "1"});
    ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.output << rebuilt.errors;
    const auto rebuilt_files = directory_snapshot(one_by_one.path());
    for (const char* name : database_names)
      EXPECT_TRUE(bytes_of(bulk_files, name) == bytes_of(rebuilt_files, name)) << name;

    EXPECT_EQ(run_tvdb(bulk.path(), {"check"}).exit_code, 0);
    EXPECT_EQ(index_entries(bulk.path(), bulk_code_index).size(), c.records);
  }
}

// What the load says and leaves when it refuses, and for the dry run, is the
// same for an exclusive set as for a shared one, whose records go in one by one.
TEST(TvdbBulkLoad, RefusalsAndTheDryRunAreThoseOfTheSharedSet) {
  const std::string records = bulk_records(0, 300);
  RecordImage again = bulk_record(5);
  const std::string with_a_repeat = records + std::string(again.begin(), again.end());
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> args;
    std::int16_t modes[2];  // the files' mode without sharing, and with it
  };
  const Case cases[] = {
      {"a record twice", with_a_repeat, {"load", "1", "in.bin"}, {0, 1}},
      {"a short last record", records + "12345", {"load", "1", "in.bin"}, {0, 1}},
      {"the dry run", records, {"load", "1", "--dry-run", "in.bin"}, {0, 1}},
      {"the dry run of a record twice", with_a_repeat, {"load", "1", "--dry-run", "in.bin"}, {0, 1}},
      {"files opened read-only", records, {"load", "1", "in.bin"}, {8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult results[2];
    for (int mode = 0; mode < 2; ++mode) {
      TempDir dir;
      create_database(dir.path(), bulk_layout(c.modes[mode]));
      write_file_text(dir.file("in.bin"), c.input);
      const auto before = directory_snapshot(dir.path());
      results[mode] = run_tvdb(dir.path(), c.args);
      EXPECT_TRUE(directory_snapshot(dir.path()) == before) << "mode " << mode << " changed a file";
    }
    EXPECT_EQ(results[0].exit_code, results[1].exit_code);
    EXPECT_EQ(results[0].output, results[1].output);
    EXPECT_EQ(results[0].errors, results[1].errors);
  }
}

// An Inventory record whose item number is not digits behind blanks refuses
// the whole file, named by its number, with every file exclusive as shared.
TEST(TvdbBulkLoad, ARecordThatBreaksTheItemNumberRuleRefusesTheFileAsForASharedSet) {
  RecordImage model;
  for (const RecordBatch& batch : sample_batches())
    if (batch.data_file == sample::inventory_file) model = batch.records.front();
  ASSERT_FALSE(model.empty());
  std::string input;
  for (long item = 500000; item < 500040; ++item) {
    RecordImage record = model;
    put_number(record, TextField{0, 6}, item);
    if (item == 500017) put_raw(record, 0, "5000X7");
    input.append(record.begin(), record.end());
  }
  ProgramResult results[2];
  for (const std::int16_t mode : {0, 1}) {
    DatabaseLayout layout = sample_layout();
    for (DataFileSpec& data : layout.data_files) {
      data.file_mode = mode;
      for (IndexFileSpec& index : data.indexes) index.file_mode = mode;
    }
    TempDir dir;
    create_database(dir.path(), layout);
    write_file_text(dir.file("items.bin"), input);
    const auto before = directory_snapshot(dir.path());
    results[mode] = run_tvdb(dir.path(), {"load", std::to_string(sample::inventory_file), "items.bin"});
    EXPECT_TRUE(directory_snapshot(dir.path()) == before) << "mode " << mode << " changed a file";
  }
  EXPECT_EQ(results[0].exit_code, 1);
  EXPECT_NE(results[0].errors.find("record 18: key field"), std::string::npos) << results[0].errors;
  EXPECT_EQ(results[0].output, results[1].output);
  EXPECT_EQ(results[0].errors, results[1].errors);
}

// Every step of the bulk path (a chunk's records, its header, each member's
// tree, each finished NAME.new, each rename) cut by an abrupt end: --resume
// of the same file ends with the files of an uncut load, byte for byte; repair
// instead leaves a sound database in which every record there is once, and a
// resume after it adds the rest; the load run again without --resume refuses
// rather than add a record twice.
TEST(TvdbBulkLoad, CutAtEveryStepIsFinishedByResumeOrMadeSoundByRepair) {
  constexpr std::uint32_t count = 1600;
  constexpr long chunk = 500;  // four chunks: eight steps, then three trees, two files, two renames
  const ScopedVariable chunks("TVDB_TEST_BULK_CHUNK_RECORDS", chunk);
  TempDir uncut;
  fresh_exclusive(uncut, count);
  ASSERT_EQ(run_tvdb(uncut.path(), {"load", "1", "records.bin"}).exit_code, 0);
  const auto finished = directory_snapshot(uncut.path());
  const std::size_t full_entries = index_entries(uncut.path(), bulk_name_member).size();
  ASSERT_EQ(full_entries, count);

  for (long step = 1; step <= 15; ++step) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    TempDir cut;
    fresh_exclusive(cut, count);
    ProgramResult killed;
    {
      const ScopedVariable kill("TVDB_TEST_KILL_AT_BULK_STEP", step);
      killed = run_tvdb(cut.path(), {"load", "1", "records.bin"});
    }
    ASSERT_TRUE(ended_abruptly(killed)) << killed.exit_code << killed.output << killed.errors;
    const auto after_kill = directory_snapshot(cut.path());

    const ProgramResult resumed = run_tvdb(cut.path(), {"load", "1", "--resume", "records.bin"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.errors;
    const std::size_t there = read_header(cut.file("BULK.DAT")).entry_count;
    EXPECT_EQ(there, count);
    const auto resumed_files = directory_snapshot(cut.path());
    EXPECT_EQ(resumed_files.size(), finished.size()) << "a NAME.new left behind";
    for (const char* name : database_names)
      EXPECT_TRUE(bytes_of(resumed_files, name) == bytes_of(finished, name)) << name << " is not that of an uncut load";

    // The same load again without --resume adds nothing twice: it refuses
    // whatever the file holds of it already, and adds all only into none.
    TempDir again;
    for (const auto& [name, bytes] : after_kill) write_file_bytes(again.file(name), bytes);
    const std::uint32_t counted = read_header(again.file("BULK.DAT")).entry_count;
    const ProgramResult plain = run_tvdb(again.path(), {"load", "1", "records.bin"});
    if (counted == 0) {
      EXPECT_EQ(plain.exit_code, 0) << plain.errors;
      EXPECT_EQ(read_header(again.file("BULK.DAT")).entry_count, count);
    } else {
      EXPECT_EQ(plain.exit_code, 1);
      EXPECT_EQ(plain.output, "0 records added to file 1\n");
      EXPECT_NE(plain.errors.find("nothing added"), std::string::npos) << plain.errors;
      EXPECT_TRUE(directory_snapshot(again.path()) == after_kill) << "a refused load changed a file";
    }

    TempDir mended;
    for (const auto& [name, bytes] : after_kill) write_file_bytes(mended.file(name), bytes);
    const ProgramResult repaired = run_tvdb(mended.path(), {"repair"});
    EXPECT_EQ(repaired.exit_code, 0) << repaired.output << repaired.errors;
    const ProgramResult checked = run_tvdb(mended.path(), {"check"});
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    // Each record there once: a record twice would have left a collision
    // in the unique indexes, which the repair reports.
    const std::uint32_t kept = read_header(mended.file("BULK.DAT")).entry_count;
    EXPECT_LE(kept, count);
    for (FileNumber key : {bulk_number_index, bulk_name_member, bulk_code_index})
      EXPECT_EQ(index_entries(mended.path(), key).size(), kept) << "key " << key;
    const ProgramResult completed = run_tvdb(mended.path(), {"load", "1", "--resume", "records.bin"});
    EXPECT_EQ(completed.exit_code, 0) << completed.errors;
    EXPECT_EQ(completed.output, std::to_string(count - kept) + " records added to file 1" +
                                    (kept != 0 ? " (" + std::to_string(kept) + " already there)" : std::string()) +
                                    "\n");
    EXPECT_EQ(index_entries(mended.path(), bulk_code_index).size(), count);
    EXPECT_EQ(run_tvdb(mended.path(), {"check"}).exit_code, 0);
  }
}

}  // namespace
