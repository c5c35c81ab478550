// Programs killed with SIGKILL at a random moment, in shared mode, on
// databases of a few thousand records: tvdb load, tvdb rebuild and TVMEND's
// automatic deletion. Afterwards no record that was complete before the kill
// is lost or changed, at most the one record being added or deleted is out of
// step with its indexes, a killed rebuild leaves each index either as it was,
// byte for byte, or as a finished rebuild makes it, and tvdb repair makes
// tvdb check clean with every complete record kept. A bulk load (into an
// empty set of exclusive files) killed anywhere is finished by --resume to
// the bytes of an uncut load, or made sound by repair; so is a load into an
// exclusive set that holds records, whose writes wait for the flush.
//
// TV_KILL_RUNS sets the kills per program (default 2), TV_KILL_SEED the seed
// of the moments (default 11); each kill prints its moment on failure.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "index/index_engine.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/record_fill.h"
#include "tools/sampledb/sample_database.h"

namespace {

using Clock = std::chrono::steady_clock;

int kills_per_program() { return environment_number("TV_KILL_RUNS", 2); }

std::mt19937& moments() {
  static std::mt19937 rng(static_cast<unsigned>(environment_number("TV_KILL_SEED", 11)));
  return rng;
}

using Snapshot = std::vector<std::pair<std::string, Bytes>>;

void write_snapshot(const Snapshot& files, const std::string& dir) {
  for (const auto& [name, bytes] : files) write_file_bytes(dir + "/" + name, bytes);
}

Bytes file_of(const Snapshot& files, const std::string& name) {
  for (const auto& [n, bytes] : files)
    if (n == name) return bytes;
  return {};
}

// The active records of a data file (offset to bytes) and the offsets of
// records that are out of step with an index of theirs: a key of the record
// missing at its offset, or an entry naming the offset with a key the record
// does not have (or naming no active record).
struct DataState {
  bool readable = false;
  std::map<RecordOffset, Bytes> records;
  std::set<RecordOffset> out_of_step;
};

DataState read_state(const std::string& dir, FileNumber data_file) {
  DataState state;
  ScopedChdir inside(dir);
  if (isam_open("ZK$.P") != 0) {
    ADD_FAILURE() << "the set does not open: " << isam_status << " " << isam_status_file;
    return state;
  }
  const std::size_t length = control_blocks[data_file].header_image.record_length;
  Bytes buffer(length);
  std::int16_t rc = isam_first_record(data_file, buffer.data());
  for (; rc == 0; rc = isam_next_record(data_file, buffer.data()))
    state.records[current_record_offset[data_file]] = buffer;
  state.readable = rc == status::no_record;
  EXPECT_TRUE(state.readable) << "the walk ended with " << rc;
  for (int k = 0; k < max_keys_per_file && key_list[data_file][k] != -1; ++k) {
    const FileNumber key = key_list[data_file][k];
    const int key_length = control_blocks[key].header_image.key_length;
    std::set<std::pair<Bytes, RecordOffset>> wanted;
    for (const auto& [offset, record] : state.records) {
      std::uint8_t built[key_buffer_size] = {};
      if (build_key(key, record.data(), built, offset) == 0) continue;  // null keys are not stored
      wanted.insert({Bytes(built, built + key_length), offset});
    }
    std::set<std::pair<Bytes, RecordOffset>> stored;
    std::uint8_t entry[key_buffer_size] = {};
    int guard = 0;
    for (RecordOffset offset = index_first_key(key, entry); offset != 0 && guard < 1000000;
         offset = index_next_key(key, entry), ++guard)
      stored.insert({Bytes(entry, entry + key_length), offset});
    EXPECT_EQ(io_status, 0) << "the walk of key " << key;
    for (const auto& item : wanted)
      if (stored.count(item) == 0) state.out_of_step.insert(item.second);
    for (const auto& item : stored)
      if (wanted.count(item) == 0) state.out_of_step.insert(item.second);
  }
  EXPECT_EQ(isam_close(), 0);
  return state;
}

// What one program run kills: the program and its arguments, its input, and
// the data file whose records are looked at.
struct KilledRun {
  std::string program;
  std::vector<std::string> args;
  std::string input;
  FileNumber data_file;
};

// A whole run on a copy of the database: how long it takes (the kills fall
// in that span), the files and the records it leaves.
struct WholeRun {
  std::chrono::microseconds span{0};
  Snapshot files;
  DataState state;
};

WholeRun whole_run(const Snapshot& base, const KilledRun& run) {
  WholeRun whole;
  TempDir dir;
  write_snapshot(base, dir.path());
  const auto start = Clock::now();
  const ProgramResult result = run_program(program_path(run.program), run.args, dir.path(), run.input, 300);
  whole.span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
  whole.files = directory_snapshot(dir.path());
  whole.state = read_state(dir.path(), run.data_file);
  return whole;
}

// Kills the run once at a random moment in a fresh copy of base, then checks
// what the kill left and that repair mends it. `finished` is the database
// after a whole run: a record of base may be gone only where the whole run
// removes it too (TVMEND's deletions), and a record that base does not have
// must be one that the whole run adds (the load's), unless it is the one out
// of step. Returns the directory's files just after the kill.
Snapshot kill_once(const Snapshot& base, const KilledRun& run, std::chrono::microseconds span,
                   const DataState& finished) {
  const auto moment = std::chrono::microseconds(
      std::uniform_int_distribution<long long>(0, static_cast<long long>(span.count()))(moments()));
  SCOPED_TRACE(run.program + " " + (run.args.empty() ? "" : run.args[0]) + " killed after " +
               std::to_string(moment.count()) + " us");
  TempDir dir;
  write_snapshot(base, dir.path());
  const DataState before = read_state(dir.path(), run.data_file);
  run_program_killed_after(program_path(run.program), run.args, dir.path(), run.input, moment);
  const Snapshot after_kill = directory_snapshot(dir.path());

  const DataState after = read_state(dir.path(), run.data_file);
  for (const auto& [offset, record] : before.records) {
    auto found = after.records.find(offset);
    if (found == after.records.end()) {
      EXPECT_EQ(finished.records.count(offset), 0u) << "record at " << offset << " lost";
    } else {
      EXPECT_TRUE(found->second == record) << "record at " << offset << " changed";
    }
  }
  std::set<RecordOffset> complete;  // records in step with every index
  for (const auto& [offset, record] : after.records) {
    if (after.out_of_step.count(offset) != 0) continue;
    complete.insert(offset);
    if (before.records.count(offset) == 0) {
      auto added = finished.records.find(offset);
      EXPECT_TRUE(added != finished.records.end() && added->second == record)
          << "record at " << offset << " is not one that the run adds";
    }
  }
  EXPECT_LE(after.out_of_step.size(), 1u) << "records out of step with their indexes";

  // A kill between an index change and the record's may leave a key whose
  // record is not there: the repair names it (exit 4), and it must be one of
  // the records that were not complete.
  const ProgramResult repaired = run_tvdb(dir.path(), {"repair"});
  EXPECT_TRUE(repaired.exit_code == 0 || repaired.exit_code == 4) << repaired.output << repaired.errors;
  const Bytes list = read_file_bytes(dir.file("tvdb-lost-" + std::to_string(run.data_file) + ".txt"));
  for (const std::string& line : lines_of(std::string(list.begin(), list.end()))) {
    const std::size_t tab = line.find('\t', line.find('\t') + 1);
    const RecordOffset lost = static_cast<RecordOffset>(std::stoul(line.substr(tab + 1)));
    EXPECT_EQ(complete.count(lost), 0u) << "a complete record is named lost: " << line;
  }
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  const DataState mended = read_state(dir.path(), run.data_file);
  EXPECT_TRUE(mended.out_of_step.empty());
  for (RecordOffset offset : complete) {
    auto found = mended.records.find(offset);
    EXPECT_TRUE(found != mended.records.end() && found->second == after.records.at(offset))
        << "complete record at " << offset << " not kept by the repair";
  }
  return after_kill;
}

constexpr std::uint32_t base_records = 3000;
constexpr std::uint32_t loaded_records = 1500;

// The bulk database, every file shared, with base_records records and some
// released slots.
const Snapshot& bulk_base() {
  static const Snapshot snapshot = [] {
    TempDir dir;
    create_database(dir.path(), bulk_layout(1));
    const ProgramResult loaded = load_bulk(dir.path(), 0, base_records);
    EXPECT_EQ(loaded.exit_code, 0) << loaded.output << loaded.errors;
    {
      ScopedChdir inside(dir.path());
      EXPECT_EQ(isam_open("ZK$.P"), 0);
      RecordImage buffer(bulk_record_length);
      for (std::uint32_t n = 5; n < base_records; n += 211) {
        const RecordImage wanted = bulk_record(n);
        const bool found = isam_find_record(bulk_number_index, wanted.data(), buffer.data()) == 0;
        EXPECT_TRUE(found) << n;
        if (found) { EXPECT_EQ(isam_delete_record(bulk_data), 0) << n; }
      }
      EXPECT_EQ(isam_close(), 0);
    }
    write_file_text(dir.file("records.bin"), bulk_records(base_records, loaded_records));
    return directory_snapshot(dir.path());
  }();
  return snapshot;
}

TEST(KilledPrograms, LoadKeepsEveryCompleteRecord) {
  const Snapshot& base = bulk_base();
  const KilledRun run{"tvdb", {"load", std::to_string(bulk_data), "records.bin"}, "", bulk_data};
  const WholeRun whole = whole_run(base, run);
  for (int k = 0; k < kills_per_program(); ++k) kill_once(base, run, whole.span, whole.state);
}

TEST(KilledPrograms, RebuildLeavesEachIndexOldOrNewAndTheDataAsItWas) {
  const Snapshot& base = bulk_base();
  const KilledRun run{"tvdb", {"rebuild"}, "", bulk_data};
  const WholeRun whole = whole_run(base, run);
  for (int k = 0; k < kills_per_program(); ++k) {
    const Snapshot after = kill_once(base, run, whole.span, whole.state);
    for (const char* name : {"BULK.DAT", "CONTROL.DAT"})
      EXPECT_TRUE(file_of(after, name) == file_of(base, name)) << name << " changed";
    for (const char* name : {"BULK.IDX", "BULKCODE.IDX"}) {
      const Bytes now = file_of(after, name);
      EXPECT_TRUE(now == file_of(base, name) || now == file_of(whole.files, name))
          << name << " is neither the old index nor the rebuilt one";
    }
  }
}

// tvdb load of records.bin ended with SIGTERM once `after` has passed: what
// it wrote on stderr, and whether the signal ended it (false when it was done
// before the signal came).
struct Terminated {
  std::string errors;
  bool by_signal = false;
  int exit_code = -1;
};

Terminated load_terminated_after(const std::string& dir, std::chrono::microseconds after) {
  Terminated outcome;
  const std::string errors_path = dir + "/load.err";
  const std::string tvdb = program_path("tvdb");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    std::FILE* errors = std::freopen(errors_path.c_str(), "w", stderr);
    std::FILE* output = std::freopen("/dev/null", "w", stdout);
    if (errors == nullptr || output == nullptr) _exit(126);
    ::execl(tvdb.c_str(), tvdb.c_str(), "load", "1", "records.bin", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(after);
  ::kill(pid, SIGTERM);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
  }
  outcome.by_signal = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM;
  if (WIFEXITED(wstatus)) outcome.exit_code = WEXITSTATUS(wstatus);
  const Bytes text = read_file_bytes(errors_path);
  outcome.errors.assign(text.begin(), text.end());
  return outcome;
}

// After a load killed at a random record, `tvdb load --resume` of the same
// file ends with every record of the file in once, with its bytes, and every
// record that was there before still there. SIGKILL can cut an add in half,
// so repair comes first there; SIGTERM stops between two adds, says how far
// it got and the command that goes on, and needs nothing else.
TEST(KilledPrograms, LoadResumedAfterAKillHasEveryRecordOnce) {
  const Snapshot& base = bulk_base();
  const KilledRun run{"tvdb", {"load", std::to_string(bulk_data), "records.bin"}, "", bulk_data};
  const WholeRun whole = whole_run(base, run);
  TempDir before_dir;
  write_snapshot(base, before_dir.path());
  const DataState before = read_state(before_dir.path(), bulk_data);
  for (const bool hard : {true, false}) {
    for (int k = 0; k < kills_per_program(); ++k) {
      const auto moment = std::chrono::microseconds(
          std::uniform_int_distribution<long long>(0, static_cast<long long>(whole.span.count()))(moments()));
      SCOPED_TRACE(std::string(hard ? "SIGKILL" : "SIGTERM") + " after " + std::to_string(moment.count()) + " us");
      TempDir dir;
      write_snapshot(base, dir.path());
      if (hard) {
        run_program_killed_after(program_path("tvdb"), run.args, dir.path(), "", moment);
        // An add cut off after its keys went in and before its record was
        // written leaves entries for a record that never was: repair names it
        // lost (4). The resume below adds it, so every record is there once.
        const ProgramResult repaired = run_tvdb(dir.path(), {"repair"});
        EXPECT_TRUE(repaired.exit_code == 0 || repaired.exit_code == 4) << repaired.output << repaired.errors;
      } else {
        const Terminated ended = load_terminated_after(dir.path(), moment);
        if (ended.by_signal && ended.errors.find("interrupted") == std::string::npos) {
          // Ended before its handler was in place, or after its last add while
          // it closed the set: no add was cut either way. The check and the
          // resume below show that every record is there once.
        } else if (ended.by_signal) {
          EXPECT_NE(ended.errors.find("tvdb load: interrupted after record "), std::string::npos) << ended.errors;
          EXPECT_NE(ended.errors.find("to add the rest, run: tvdb load 1 --resume records.bin"), std::string::npos)
              << ended.errors;
        } else {
          EXPECT_EQ(ended.exit_code, 0) << ended.errors;
        }
        const ProgramResult checked = run_tvdb(dir.path(), {"check"});
        EXPECT_EQ(checked.exit_code, 0) << "a stop between two adds leaves the database sound\n" << checked.output;
      }
      const ProgramResult resumed = run_tvdb(dir.path(), {"load", "1", "--resume", "records.bin"});
      EXPECT_EQ(resumed.exit_code, 0) << resumed.output << resumed.errors;
      const DataState after = read_state(dir.path(), bulk_data);
      EXPECT_TRUE(after.out_of_step.empty());
      // Every record by its number: those there before, and those of the file, once each.
      std::multiset<std::string> numbers;
      for (const auto& [offset, record] : after.records) numbers.insert(std::string(record.begin(), record.begin() + 8));
      std::multiset<std::string> wanted;
      for (const auto& [offset, record] : before.records) wanted.insert(std::string(record.begin(), record.begin() + 8));
      for (std::uint32_t i = base_records; i < base_records + loaded_records; ++i) {
        const RecordImage record = bulk_record(i);
        wanted.insert(std::string(record.begin(), record.begin() + 8));
      }
      EXPECT_TRUE(numbers == wanted) << after.records.size() << " records, " << wanted.size() << " wanted";
      std::set<Bytes> contents;
      for (const auto& [offset, record] : after.records) contents.insert(record);
      for (std::uint32_t i = base_records; i < base_records + loaded_records; ++i)
        EXPECT_EQ(contents.count(bulk_record(i)), 1u) << "record " << i << " of the file";
      EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
    }
  }
}

// An empty database with every file exclusive, and records.bin, which tvdb
// load puts in bulk (large writes, each index built as NAME.new and renamed).
constexpr std::uint32_t bulk_loaded_records = 20000;

const Snapshot& empty_exclusive_base() {
  static const Snapshot snapshot = [] {
    TempDir dir;
    create_database(dir.path(), bulk_layout(0));
    write_file_text(dir.file("records.bin"), bulk_records(0, bulk_loaded_records));
    return directory_snapshot(dir.path());
  }();
  return snapshot;
}

// A bulk load killed at a random moment: --resume ends with the files of the
// uncut load, byte for byte; on a copy, repair instead leaves a sound
// database whose every record is one of the file's, once, in step with its
// indexes.
TEST(KilledPrograms, BulkLoadIsFinishedByResumeOrRepairedWithEveryRecordOnce) {
  const Snapshot& base = empty_exclusive_base();
  const KilledRun run{"tvdb", {"load", std::to_string(bulk_data), "records.bin"}, "", bulk_data};
  const WholeRun whole = whole_run(base, run);
  ASSERT_EQ(whole.state.records.size(), bulk_loaded_records);
  std::set<Bytes> of_the_file;
  for (std::uint32_t i = 0; i < bulk_loaded_records; ++i) of_the_file.insert(bulk_record(i));
  for (int k = 0; k < 2 * kills_per_program(); ++k) {
    const auto moment = std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, static_cast<long long>(whole.span.count()))(moments()));
    SCOPED_TRACE("bulk load killed after " + std::to_string(moment.count()) + " us");
    TempDir dir;
    write_snapshot(base, dir.path());
    run_program_killed_after(program_path("tvdb"), run.args, dir.path(), "", moment);
    const Snapshot after_kill = directory_snapshot(dir.path());

    const ProgramResult resumed = run_tvdb(dir.path(), {"load", "1", "--resume", "records.bin"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.output << resumed.errors;
    for (const char* name : {"BULK.DAT", "BULK.IDX", "BULKCODE.IDX", "CONTROL.DAT"})
      EXPECT_TRUE(file_of(directory_snapshot(dir.path()), name) == file_of(whole.files, name)) << name;

    TempDir mended;
    write_snapshot(after_kill, mended.path());
    const ProgramResult repaired = run_tvdb(mended.path(), {"repair"});
    EXPECT_EQ(repaired.exit_code, 0) << repaired.output << repaired.errors;
    EXPECT_EQ(run_tvdb(mended.path(), {"check"}).exit_code, 0);
    const DataState state = read_state(mended.path(), bulk_data);
    EXPECT_TRUE(state.out_of_step.empty());
    std::set<Bytes> kept;
    for (const auto& [offset, record] : state.records) {
      EXPECT_EQ(of_the_file.count(record), 1u) << "record at " << offset << " is none of the file's";
      EXPECT_TRUE(kept.insert(record).second) << "record at " << offset << " is there twice";
    }
  }
}

// The bulk database with every file exclusive and base_records records: a
// load into it goes record by record, and with the flush deferred its writes
// are kept in memory until the flush (file/held_writes.h), so that a kill
// may leave any part of them in the files.
const Snapshot& exclusive_base() {
  static const Snapshot snapshot = [] {
    TempDir dir;
    create_database(dir.path(), bulk_layout(0));
    const ProgramResult loaded = load_bulk(dir.path(), 0, base_records);
    EXPECT_EQ(loaded.exit_code, 0) << loaded.output << loaded.errors;
    write_file_text(dir.file("records.bin"), bulk_records(base_records, loaded_records));
    return directory_snapshot(dir.path());
  }();
  return snapshot;
}

// Killed before its flush, the load leaves files that repair makes sound
// with every record that was there before, and only records of the file
// besides, each once; --resume then adds the rest. Uncut, every record is
// there.
TEST(KilledPrograms, ExclusiveLoadWithHeldWritesIsRepairedWithEveryEarlierRecord) {
  const Snapshot& base = exclusive_base();
  const KilledRun run{"tvdb", {"load", std::to_string(bulk_data), "records.bin"}, "", bulk_data};
  const WholeRun whole = whole_run(base, run);
  ASSERT_EQ(whole.state.records.size(), std::size_t{base_records} + loaded_records);
  EXPECT_TRUE(whole.state.out_of_step.empty());
  TempDir before_dir;
  write_snapshot(base, before_dir.path());
  const DataState before = read_state(before_dir.path(), bulk_data);
  std::set<Bytes> of_the_file;
  for (std::uint32_t i = base_records; i < base_records + loaded_records; ++i) of_the_file.insert(bulk_record(i));
  for (int k = 0; k < 2 * kills_per_program(); ++k) {
    const auto moment = std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, static_cast<long long>(whole.span.count()))(moments()));
    SCOPED_TRACE("exclusive load killed after " + std::to_string(moment.count()) + " us");
    TempDir dir;
    write_snapshot(base, dir.path());
    run_program_killed_after(program_path("tvdb"), run.args, dir.path(), "", moment);
    const ProgramResult repaired = run_tvdb(dir.path(), {"repair"});
    EXPECT_TRUE(repaired.exit_code == 0 || repaired.exit_code == 4) << repaired.output << repaired.errors;
    EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
    const DataState state = read_state(dir.path(), bulk_data);
    EXPECT_TRUE(state.out_of_step.empty());
    for (const auto& [offset, record] : before.records) {
      auto found = state.records.find(offset);
      EXPECT_TRUE(found != state.records.end() && found->second == record) << "record at " << offset << " lost";
    }
    std::set<Bytes> kept;
    for (const auto& [offset, record] : state.records) {
      if (before.records.count(offset) != 0) continue;
      EXPECT_EQ(of_the_file.count(record), 1u) << "record at " << offset << " is none of the file's";
      EXPECT_TRUE(kept.insert(record).second) << "record at " << offset << " is there twice";
    }
    const ProgramResult resumed = run_tvdb(dir.path(), {"load", "1", "--resume", "records.bin"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.output << resumed.errors;
    const DataState finished = read_state(dir.path(), bulk_data);
    EXPECT_EQ(finished.records.size(), std::size_t{base_records} + loaded_records);
    EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
  }
}

// The sample with 2000 more Inventory records, every third with a faulty
// item number (5 digits and a NUL), the kind TVMEND's automatic deletion
// removes.
constexpr int grown_items = 2000;

const Snapshot& inventory_base() {
  static const Snapshot snapshot = [] {
    std::vector<RecordBatch> batches = sample_batches();
    for (RecordBatch& batch : batches) {
      if (batch.data_file != sample::inventory_file) continue;
      const RecordImage model = batch.records.front();
      for (int i = 0; i < grown_items; ++i) {
        RecordImage record = model;
        if (i % 3 == 0) {
          put_raw(record, 0, std::to_string(10000 + i).substr(0, 5) + std::string(1, '\0'));
        } else {
          put_number(record, TextField{0, 6}, 200000 + i);
        }
        put_text(record, TextField{sample::inventory_description_position, sample::inventory_description_width},
                 "KILLED " + std::to_string((i * 37) % 101) + " " + std::to_string(i));
        batch.records.push_back(record);
      }
    }
    TempDir dir;
    const std::string failed = build_database(dir.path(), sample_layout(), batches);
    EXPECT_EQ(failed, "");
    return directory_snapshot(dir.path());
  }();
  return snapshot;
}

std::size_t inventory_records(const Snapshot& base) {
  TempDir dir;
  write_snapshot(base, dir.path());
  return read_state(dir.path(), sample::inventory_file).records.size();
}

TEST(KilledPrograms, MendsAutomaticDeletionRemovesOnlyFaultyRecords) {
  const Snapshot& base = inventory_base();
  const KilledRun run{"tvmend", {"I"}, " y", sample::inventory_file};
  const WholeRun whole = whole_run(base, run);
  EXPECT_LT(whole.state.records.size() + grown_items / 3, inventory_records(base) + 1) << "too few deleted";
  for (int k = 0; k < kills_per_program(); ++k) kill_once(base, run, whole.span, whole.state);
}

}  // namespace
