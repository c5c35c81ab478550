// tvdb load: records in through the ISAM layer. A named file is checked whole
// first and refused whole; records from a pipe are checked one by one, the
// failing record reported with its number and status and the count of those
// added before it; --resume passes over the records already in; busy locks
// are waited out for a bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "file/file_header.h"
#include "tests/support/other_program.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace {

// The length is passed along with the pointer, so zero bytes inside a record reach the string too;
// without it the text would end at the first one and shift every record after it.
std::string image_text(const RecordImage& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), record.size());
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own directory and
// a newly made bulk database. Nothing loaded in one test can turn up as a duplicate in another.
class TvdbLoad : public ::testing::Test {
 protected:
  void SetUp() override { create_database(dir.path(), bulk_layout(1)); }
  TempDir dir;
};

TEST_F(TvdbLoad, FromStandardInputIntoASharedSet) {
  const ProgramResult result = run_tvdb(dir.path(), {"load", "1"}, bulk_records(0, 250));
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(result.output, "250 records added to file 1\n");
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, 250u);
  // The header count covers only the data file; counting the code index entries as well shows that
  // the records were keyed, not just stored.
  EXPECT_EQ(index_entries(dir.path(), bulk_code_index).size(), 250u);
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
}

// Record 41 has a new number and name but record 18's code.
std::string input_with_a_clash() {
  // Records 0 to 39 go in front, so the clash is the 41st of 45. The five good ones behind it show
  // that the load stops there: had it gone on past the clash, the count would be 45 rather than
  // 40.
  std::string input = bulk_records(0, 40);
  RecordImage clash = bulk_record(1000);
  const RecordImage original = bulk_record(17);
  // Bytes 40 to 45 are the code. Only these six are copied, so the clash gets through the other
  // two keys and fails at the code index. bulk_record counts from 0, which makes bulk_record(17)
  // the 18th record.
  std::copy(original.begin() + 40, original.begin() + 46, clash.begin() + 40);
  return input + image_text(clash) + bulk_records(40, 5);
}

TEST_F(TvdbLoad, DuplicateKeyOnStandardInputStopsAtThatRecordWithStatusTwo) {
  const ProgramResult result = run_tvdb(dir.path(), {"load", "1"}, input_with_a_clash());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find("record 41 not added: status 2 ("), std::string::npos) << result.errors;
  // File 4 is the code index, so the message has to name the index that refused the key, not data
  // file 1 that was being loaded.
  EXPECT_NE(result.errors.find("for file 4"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("stopped: 40 records added to file 1 before it"), std::string::npos) << result.errors;
  EXPECT_EQ(result.output, "40 records added to file 1\n");

  // The two keys it had already gone into were taken out again, and its slot released.
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, 40u);
  // BULK.IDX holds two indexes, each with a header of its own, picked by the second argument. Both
  // must be back at 40, in step with the data file; a key left behind would make one of them 41.
  EXPECT_EQ(read_header(dir.file("BULK.IDX"), 0).entry_count, 40u);
  EXPECT_EQ(read_header(dir.file("BULK.IDX"), 1).entry_count, 40u);
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

#ifndef _WIN32
// Through a real pipe: nothing can be read twice, so what went in before the
// failing record stays, and the message says how much that is.
TEST_F(TvdbLoad, FromAPipeTheMessageSaysHowManyWereAdded) {
  write_file_text(dir.file("records.bin"), input_with_a_clash());
  // The shell runs in the database directory, so records.bin needs no path. The quotes keep a
  // program path with spaces in one piece. A pipeline's exit status is that of its last command,
  // so the exit code tested below is tvdb's and not cat's.
  const ProgramResult result =
      run_program("/bin/sh", {"-c", "cat records.bin | '" + program_path("tvdb") + "' load 1"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find("record 41 not added: status 2 ("), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("stopped: 40 records added to file 1 before it"), std::string::npos) << result.errors;
  // Input from a pipe has no name to repeat, so the advice says FILE; a load from a named file
  // gives that name instead, as the busy-lock test expects.
  EXPECT_NE(result.errors.find("to add the rest, run: tvdb load 1 --resume < FILE"), std::string::npos)
      << result.errors;
  EXPECT_EQ(result.output, "40 records added to file 1\n");
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, 40u);

  // 237 bytes are two whole records of 100 and 37 bytes of a third. The first two went in during
  // the load above and are passed over, so the cut is reported at record 3 with 0 added and 2
  // already there.
  const ProgramResult short_one =
      run_program("/bin/sh", {"-c", "head -c 237 records.bin | '" + program_path("tvdb") + "' load 1 --resume"},
                  dir.path());
  EXPECT_EQ(short_one.exit_code, 1);
  EXPECT_NE(short_one.errors.find("record 3: only 37 of 100 bytes"), std::string::npos) << short_one.errors;
  EXPECT_EQ(short_one.output, "0 records added to file 1 (2 already there)\n");
}
#endif

TEST_F(TvdbLoad, FilesThatCannotTakeRecords) {
  // Exit code 1 stands for a load that was understood but cannot be done; the malformed command
  // lines further down must give 2.
  EXPECT_EQ(run_tvdb(dir.path(), {"load", "2"}, bulk_records(0, 1)).exit_code, 1) << "an index";
  EXPECT_EQ(run_tvdb(dir.path(), {"load", "9"}, bulk_records(0, 1)).exit_code, 1) << "not in the set";
  EXPECT_EQ(run_tvdb(dir.path(), {"load", "1", "missing.bin"}).exit_code, 1);
  // A --wait with no number, a --wait with something that is not a number, and an unknown option.
  // These are turned down for their arguments alone, so no records are supplied.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"load", "1", "--wait"}, {"load", "1", "--wait", "x"}, {"load", "1", "--bogus"}})
    EXPECT_EQ(run_tvdb(dir.path(), args).exit_code, 2) << args.back();
  // This comes last because the set stays without its code index for the rest of the test. The
  // load needs every index of the file, so it must fail at opening, before a record is stored
  // without its code key.
  std::remove(dir.file("BULKCODE.IDX").c_str());
  const ProgramResult unopened = run_tvdb(dir.path(), {"load", "1"}, bulk_records(0, 1));
  EXPECT_EQ(unopened.exit_code, 1);
  EXPECT_NE(unopened.errors.find("cannot open the database: BULKCODE.IDX (file 4): no such file; tvdb repair 1 makes it anew"), std::string::npos)
      << unopened.errors;
  // Still 0 after all the loads above, so none of the refusals left a record behind.
  EXPECT_EQ(read_header(dir.file("BULK.DAT")).entry_count, 0u);
}

// The files of the directory but the input itself.
std::vector<std::pair<std::string, Bytes>> files_but_the_input(const std::string& dir) {
  auto files = directory_snapshot(dir);
  std::erase_if(files, [](const auto& file) { return file.first == "in.bin"; });
  return files;
}

// The key goes in raw, exactly as given, so that a test can plant letters, spaces or zero bytes
// where a number belongs. The rest is a blank 512-byte record with a description made from the
// key.
RecordImage inventory_record(const std::string& key_field) {
  RecordImage record = blank_record(512);
  put_raw(record, 0, key_field);
  put_text(record, TextField{sample::inventory_description_position, sample::inventory_description_width},
           "LOADED " + key_field);
  return record;
}

std::string inventory_records(int first, int count) {
  std::string bytes;
  for (int n = first; n < first + count; ++n) {
    char key[16];
    // Right-justified in six places to fill the key field: 1001 would become "  1001", while
    // 300001 takes up all six. A number of seven digits would run over into the bytes behind the
    // key.
    std::snprintf(key, sizeof key, "%6d", n);
    bytes += image_text(inventory_record(key));
  }
  return bytes;
}

// Records of 1798 bytes, a length that does not fit the 512-byte Inventory file. Whether the
// mismatch shows in the total length depends on the count: 256 of them make 460288 bytes, exactly
// 899 times 512, but 2 make 3596, which is 7 times 512 and 12 over.
std::string customer_records(int count) {
  std::string bytes;
  for (int n = 1; n <= count; ++n) {
    RecordImage record = blank_record(1798);
    put_number(record, TextField{0, 6}, 500000 + n);
    put_text(record, TextField{7, 20}, "CUSTOMER " + std::to_string(n));
    bytes += image_text(record);
  }
  return bytes;
}

// A named file with one thing wrong is refused whole: not a byte of the
// database changes, and the record (or the length) at fault is named. The
// key test of the application files gives way to --any-key, nothing else.
struct RefusedFile {
  const char* what;
  std::string input;
  // Pieces that must each occur somewhere in the error text; their order is not tested.
  std::vector<std::string> said;
  std::uint32_t added_with_any_key;  // 0: refused with it too
};

TEST(TvdbLoadChecksFirst, ARefusedFileAddsNothingAndNamesTheRecordsAtFault) {
  // Eight good records, 300001 to 300008, stand before the fault in four of the cases, so a fault
  // added after them is record 9. They are 4096 bytes; with the last one cut off, 4095 is 7 times
  // 512 and 511 over.
  const std::string good = inventory_records(300001, 8);
  // In the 256-record case the length passes and only the first of the 899 pieces starts with a
  // real number, which leaves 898 at fault: 10 are named and 888 counted. In the bad key case
  // --any-key takes all 10 records, 8 good and 2 odd. The explicit length 6 there keeps the zero
  // byte and the spaces behind it in the key.
  const std::vector<RefusedFile> cases = {
      {"one byte short", good.substr(0, good.size() - 1),
       {"in.bin holds 4095 bytes: 7 records of 512 bytes and 511 bytes over", "Nothing added"}, 0},
      {"Customer records in the Inventory file", customer_records(256),
       {"record 2: key field \"\\x00\\x00\\x00\\x00\\x00\\x00\" is not a number",
        "record 3: its ITEMNUMBER key \"\\x00\\x00\\x00\\x00\\x00\\x00\" (file 2) is that of record 2 too",
        "... and 888 more records", "898 of the records of in.bin cannot be added to file 1; nothing added"},
       0},  // nor with --any-key: their key fields repeat
      {"two Customer records: not a whole number of Inventory records", customer_records(2),
       {"in.bin holds 3596 bytes: 7 records of 512 bytes and 12 bytes over"}, 0},
      {"a bad key field", good + image_text(inventory_record("12 34X")) + image_text(inventory_record(std::string("77\0   ", 6))),
       {"record 9: key field \"12 34X\" is not a number", "record 10: key field \"77\\x00   \"",
        "2 of the records of in.bin cannot be added"},
       10},
      {"a number the file has", good + image_text(inventory_record("  1001")),
       {"record 9: its ITEMNUMBER key \"  1001\" (file 2) is in the file already, at @512"}, 0},
      {"one number twice", good + image_text(inventory_record("300003")),
       {"record 9: its ITEMNUMBER key \"300003\" (file 2) is that of record 3 too"}, 0},
  };
  // Every case gets its own sample database, since the --any-key load at the end of a round may
  // add records.
  for (const RefusedFile& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(write_sample_database(dir.path()), "");
    write_file_text(dir.file("in.bin"), c.input);
    const auto before = files_but_the_input(dir.path());
    // Both ways must refuse with the same messages. They differ on standard output: the real load
    // still reports its count of 0, the dry run prints nothing.
    for (const bool dry_run : {false, true}) {
      std::vector<std::string> args = {"load", "1", "in.bin"};
      if (dry_run) args.push_back("--dry-run");
      const ProgramResult result = run_tvdb(dir.path(), args);
      EXPECT_EQ(result.exit_code, 1) << result.output << result.errors;
      EXPECT_EQ(result.output, dry_run ? "" : "0 records added to file 1\n");
      for (const std::string& part : c.said) EXPECT_NE(result.errors.find(part), std::string::npos) << part << "\n" << result.errors;
      EXPECT_TRUE(files_but_the_input(dir.path()) == before) << "the database changed";
    }
    // Read after the refused loads and before the one with --any-key, which has to come last
    // because it is the only one here that may change the database.
    const std::uint32_t count_before = read_header(dir.file("INVENT.DAT")).entry_count;
    const ProgramResult any_key = run_tvdb(dir.path(), {"load", "1", "in.bin", "--any-key"});
    EXPECT_EQ(any_key.exit_code, c.added_with_any_key != 0 ? 0 : 1) << any_key.errors;
    EXPECT_EQ(read_header(dir.file("INVENT.DAT")).entry_count, count_before + c.added_with_any_key);
  }
}

TEST(TvdbLoadChecksFirst, DryRunChecksAndAddsNothingThenTheLoadAddsEveryRecord) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  write_file_text(dir.file("in.bin"), inventory_records(300001, 25));
  const auto before = files_but_the_input(dir.path());
  const std::uint32_t count_before = read_header(dir.file("INVENT.DAT")).entry_count;
  // The option stands before the file name here and after it in other tests; both orders must be
  // accepted.
  const ProgramResult dry = run_tvdb(dir.path(), {"load", "1", "--dry-run", "in.bin"});
  EXPECT_EQ(dry.exit_code, 0) << dry.errors;
  EXPECT_EQ(dry.output, "25 records checked: 25 can be added to file 1\n");
  // This has to be compared before the real load below, which changes the same files.
  EXPECT_TRUE(files_but_the_input(dir.path()) == before) << "--dry-run changed the database";

  const ProgramResult loaded = run_tvdb(dir.path(), {"load", "1", "in.bin"});
  EXPECT_EQ(loaded.exit_code, 0) << loaded.errors;
  EXPECT_EQ(loaded.output, "25 records added to file 1\n");
  EXPECT_EQ(read_header(dir.file("INVENT.DAT")).entry_count, count_before + 25);
}

TEST_F(TvdbLoad, ResumePassesOverTheRecordsAlreadyInAndStopsAtAnotherRecordWithTheirKey) {
  write_file_text(dir.file("first.bin"), bulk_records(0, 100));
  ASSERT_EQ(run_tvdb(dir.path(), {"load", "1", "first.bin"}).exit_code, 0);
  write_file_text(dir.file("all.bin"), bulk_records(0, 250));

  // Without --resume the 100 records already in are all faults: 10 are named and the other 90
  // counted. Record 1 lies at @200 and records are 100 bytes long, so record 30, used further
  // down, lies at 200 + 29 * 100 = 3100.
  const ProgramResult without = run_tvdb(dir.path(), {"load", "1", "all.bin"});
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_NE(without.errors.find("record 1: its NUMBER key \"       1\" (file 2) is in the file already, at @200 "
                                "(the same record: --resume skips those already in)"),
            std::string::npos)
      << without.errors;
  EXPECT_NE(without.errors.find("... and 90 more records"), std::string::npos) << without.errors;

  // The dry run must foretell what the resumed load then does: 250 checked, less 100 already
  // there, leaves 150. It also must not add them, or the load after it would find nothing left to
  // add.
  const ProgramResult dry = run_tvdb(dir.path(), {"load", "1", "all.bin", "--resume", "--dry-run"});
  EXPECT_EQ(dry.output, "250 records checked: 150 can be added to file 1, 100 already there\n");
  const ProgramResult resumed = run_tvdb(dir.path(), {"load", "1", "--resume", "all.bin"});
  EXPECT_EQ(resumed.exit_code, 0) << resumed.errors;
  EXPECT_EQ(resumed.output, "150 records added to file 1 (100 already there)\n");
  EXPECT_EQ(index_entries(dir.path(), bulk_number_index).size(), 250u);
  EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);

  // Record 30 again, with another name: not the record that is in.
  RecordImage changed = bulk_record(29);
  // Only the name changes; the number stays 30, so the key is found in the file but the bytes
  // differ. A resume that went by the key alone would pass over this record and lose the change
  // without a word.
  put_text(changed, TextField{10, 20}, "SOMETHING ELSE");
  write_file_text(dir.file("changed.bin"), bulk_records(0, 29) + image_text(changed));
  // Taken after changed.bin is written, so the input file is the same in both snapshots and need
  // not be left out.
  const auto before = directory_snapshot(dir.path());
  const ProgramResult refused = run_tvdb(dir.path(), {"load", "1", "changed.bin", "--resume"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.errors.find("record 30: its NUMBER key \"      30\" (file 2) is in the file already, at @3100, "
                                "for a record with other bytes"),
            std::string::npos)
      << refused.errors;
  EXPECT_TRUE(directory_snapshot(dir.path()) == before);
}

// Another register holds a header lock for a moment: the load waits and
// completes. Held for longer than --wait allows, the load stops, says how
// far it got and how to go on, and the resume completes once it is free.
struct HeldLock {
  const char* what;
  // The file number goes in the top byte, so number 2 gives 0x02000000. The cast comes before the
  // shift, which keeps the shift unsigned.
  std::uint32_t position;  // the lock byte on file 0
};

TEST(TvdbLoadBusy, AHeldHeaderLockIsWaitedOutForABoundedTime) {
  const HeldLock cases[] = {{"the data header", static_cast<std::uint32_t>(bulk_data) << 24},
                            {"the index header", static_cast<std::uint32_t>(bulk_number_index) << 24}};
  for (const HeldLock& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    create_database(dir.path(), bulk_layout(1));
    write_file_text(dir.file("records.bin"), bulk_records(0, 300));
    OtherProgram hog;
    ASSERT_TRUE(hog.running());
    const int handle = hog.open(dir.file("CONTROL.DAT"), ShareMode::shared);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(hog.lock(handle, c.position), 0);

    const auto start = std::chrono::steady_clock::now();
    // run_tvdb does not return until the load is over, so the lock has to be let go from another
    // thread. Put no ASSERT between here and the join: it would return early, and destroying a
    // thread not yet joined ends the whole test program.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      hog.unlock(handle, c.position);
    });
    // No --wait is given, so the load's own waiting time has to outlast the 1.5 seconds the lock
    // is held.
    const ProgramResult waited = run_tvdb(dir.path(), {"load", "1", "records.bin"});
    release.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(waited.exit_code, 0) << waited.errors;
    EXPECT_EQ(waited.output, "300 records added to file 1\n");

    // The first 300 of these are the records just loaded. The resume passes over them even while
    // the lock is held, and record 301 is the first that has to be added and so the first to be
    // stopped.
    write_file_text(dir.file("more.bin"), bulk_records(0, 600));
    ASSERT_EQ(hog.lock(handle, c.position), 0);
    // Nobody releases the lock this time, so the load can only end by giving up after its one
    // second.
    const ProgramResult gave_up = run_tvdb(dir.path(), {"load", "1", "more.bin", "--resume", "--wait", "1"});
    EXPECT_EQ(gave_up.exit_code, 1);
    EXPECT_NE(gave_up.errors.find("record 301 not added: status "), std::string::npos) << gave_up.errors;
    EXPECT_NE(gave_up.errors.find("still after 1 seconds of trying again"), std::string::npos) << gave_up.errors;
    EXPECT_NE(gave_up.errors.find("stopped: 0 records added to file 1 (300 already there) before it"),
              std::string::npos)
        << gave_up.errors;
    EXPECT_NE(gave_up.errors.find("to add the rest, run: tvdb load 1 --resume more.bin"), std::string::npos)
        << gave_up.errors;
    // The lock must be gone before the last load, which then adds records 301 to 600 and brings
    // the code index to 600 entries.
    hog.finish();
    const ProgramResult resumed = run_tvdb(dir.path(), {"load", "1", "--resume", "more.bin"});
    EXPECT_EQ(resumed.output, "300 records added to file 1 (300 already there)\n") << resumed.errors;
    EXPECT_EQ(index_entries(dir.path(), bulk_code_index).size(), 600u);
    EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
  }
}

}  // namespace
