// What tvdb says when a file is missing, damaged, unreachable or not
// permitted: each case names the file, the cause in words and the command
// that mends it, with the exit code the README gives. One table: the
// command, the damage planted in a copy of the sample, the line expected
// and the exit code; and lines that must not be said.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/os_files.h"
#include "tests/support/other_program.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace {

void replace_in_file(const std::string& path, const std::string& from, const std::string& to) {
  const Bytes bytes = read_file_bytes(path);
  std::string text(bytes.begin(), bytes.end());
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  write_file_text(path, text);
}

void zero_first_bytes(const std::string& path) {
  Bytes bytes = read_file_bytes(path);
  ASSERT_GE(bytes.size(), 2u);
  bytes[0] = bytes[1] = 0;  // the word every file of the database begins with
  write_file_bytes(path, bytes);
}

// Every file and the directory read-only, as a copy off a CD or a share
// mounted for reading leaves them.
void make_read_only(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ASSERT_EQ(chmod(entry.path().c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
}

void make_writable_again(const TempDir& dir) {
  chmod(dir.path().c_str(), 0755);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) chmod(entry.path().c_str(), 0644);
}

// Root passes every permission check: then tvdb is run as nobody.
ProgramResult run_tvdb_unprivileged(const std::string& dir, const std::vector<std::string>& args) {
  if (geteuid() != 0) return run_tvdb(dir, args);
  std::vector<std::string> command{"--reuid=65534", "--regid=65534", "--clear-groups", program_path("tvdb")};
  command.insert(command.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", command, dir, "", 60);
}

struct Case {
  const char* damage;
  std::vector<std::string> command;
  // Plants the damage; what it returns is kept until tvdb has run.
  std::function<std::shared_ptr<void>(const TempDir&)> plant;
  std::string line;  // one whole line of standard output or standard error
  int exit_code;
  std::vector<std::string> never;  // parts that no line may hold
  bool read_only = false;          // run on a read-only copy, without root's rights
  const char* program = "tvdb";    // or one of the maintenance programs
};

std::shared_ptr<void> nothing() { return nullptr; }

const auto on_drive_f = [](const TempDir& d) {
  // A networked register's parameter file, with no TAVREL_DRIVE_F set.
  replace_in_file(d.file("ZK$.P"), " INVENT.", " F:\\TAVREL\\INVENT.");
  return nothing();
};
const auto without_index = [](const TempDir& d) {
  std::remove(d.file("INVENT.IDX").c_str());
  return nothing();
};
const auto without_parameter_file = [](const TempDir& d) {
  std::remove(d.file("ZK$.P").c_str());
  return nothing();
};
const auto damaged_index_header = [](const TempDir& d) {
  zero_first_bytes(d.file("INVENT.IDX"));
  return nothing();
};

const std::string unmapped = "cannot be reached: drive F: is not mapped (set TAVREL_DRIVE_F to its directory)";

TEST(TvdbMessages, EachNamesTheFileTheCauseAndTheNextCommand) {
  set_environment("TAVREL_DRIVE_F", nullptr);
  const std::vector<Case> cases = {
      {"an unmapped drive", {"check"}, on_drive_f,
       "F:\\TAVREL\\INVENT.DAT: cannot be checked: " + unmapped, 3, {".new", "interrupted rebuild"}},
      {"an unmapped drive", {"repair", "1"}, on_drive_f,
       "tvdb repair: F:\\TAVREL\\INVENT.DAT " + unmapped, 1, {"removed", ".new", "key 2"}},
      {"an unmapped drive", {"rebuild", "1"}, on_drive_f,
       "tvdb rebuild: F:\\TAVREL\\INVENT.DAT cannot be opened: drive F: is not mapped (set TAVREL_DRIVE_F to its "
       "directory)",
       1, {".new"}},
      {"a missing index", {"check"}, without_index, "INVENT.IDX: missing: tvdb repair 1 makes it anew", 3, {}},
      {"a missing index", {"check"}, without_index,
       "check: 1 index file is missing: tvdb repair 1 makes it anew; 0 findings in what could", 3,
       {"close the registers", "could not be checked"}},
      {"a missing index", {"rebuild", "1"}, without_index, "INVENT.IDX: missing; made anew from the parameter file", 0,
       {"no such file"}},
      {"a missing index", {"set-key", "1", "@512", "9999"}, without_index,
       "tvdb set-key: cannot open the database: INVENT.IDX (file 2): no such file; tvdb repair 1 makes it anew", 1,
       {}},
      {"a missing index", {"delete", "1", "@512"}, without_index,
       "tvdb delete: cannot open the database: INVENT.IDX (file 2): no such file; tvdb repair 1 makes it anew", 1,
       {}},
      {"a damaged index header", {"check"}, damaged_index_header,
       "INVENT.IDX: cannot be opened: damaged header (status 43: not a file of this format), so no index was "
       "compared with its records; tvdb repair 1 makes it anew",
       1, {"ZK$.P", "set:"}},
      {"a damaged index header", {"rebuild", "1"}, damaged_index_header,
       "tvdb rebuild: INVENT.IDX: its header is damaged: the file does not begin as a file of this database does; "
       "tvdb repair 1 makes it anew from the parameter file",
       1, {"format word"}},
      {"a damaged index header", {"repair", "1"}, damaged_index_header,
       "INVENT.IDX: its header is damaged: the file does not begin as a file of this database does; made anew from "
       "the parameter file",
       0, {"format word"}},
      {"a damaged data header", {"check"},
       [](const TempDir& d) {
         zero_first_bytes(d.file("VENDOR.DAT"));
         return nothing();
       },
       "VENDOR.DAT: header: damaged: it does not begin as a file of this database does (its format word is 0, "
       "where every file has 97)",
       1, {}},
      {"no parameter file here", {"check"}, without_parameter_file,
       "ZK$.P: cannot be checked: is missing; run tvdb in the database directory, the one that holds it", 3, {}},
      {"no parameter file here", {"export", "1"}, without_parameter_file,
       "tvdb export: ZK$.P: there is no such file here; run tvdb in the database directory, the one that holds it",
       1, {}},
      {"no parameter file here", {"load", "1"}, without_parameter_file,
       "tvdb load: cannot open the database: ZK$.P (the parameter file): no such file; run tvdb in the database "
       "directory, the one that holds ZK$.P",
       1, {}},
      {"no parameter file here", {"I"}, without_parameter_file,
       "tvaudit: cannot open the database: ZK$.P (the parameter file): no such file; run tvaudit in the database "
       "directory, the one that holds ZK$.P",
       0, {}, false, "tvaudit"},
      {"a file another program holds", {"check"},
       [](const TempDir& d) -> std::shared_ptr<void> {
         auto holder = std::make_shared<OtherProgram>();
         EXPECT_GE(holder->open(d.file("CUSTOMER.DAT"), ShareMode::exclusive), 0);
         return holder;
       },
       "CUSTOMER.DAT: cannot be checked: is in use by another program; run it again with the other registers idle",
       3, {}},
      {"a read-only copy", {"repair", "1"}, [](const TempDir&) { return nothing(); },
       "tvdb repair: INVENT.DAT cannot be written (permission denied); run repair where the database files may be "
       "written (a copy, or as their owner)",
       1, {"in use"}, true},
      {"a read-only copy", {"set-key", "1", "@512", "9999"}, [](const TempDir&) { return nothing(); },
       "tvdb set-key: cannot open the database: CONTROL.DAT (file 0): permission denied; run it as a user who may "
       "read and write the database files (their owner), or on a copy",
       1, {"in use"}, true},
      {"a read-only copy", {"rebuild", "1"}, [](const TempDir&) { return nothing(); },
       "tvdb rebuild: cannot write INVENT.IDX.new: permission denied", 1, {"in use"}, true},
  };
  const bool can_drop_rights = geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0;
  for (const Case& c : cases) {
    std::string command = c.program;
    for (const std::string& word : c.command) command += " " + word;
    SCOPED_TRACE(std::string(c.damage) + ": " + command);
    if (c.read_only && !can_drop_rights) continue;
    TempDir dir;
    ASSERT_EQ(write_sample_database(dir.path()), "");
    const std::shared_ptr<void> kept = c.plant(dir);
    if (c.read_only) make_read_only(dir);
    const ProgramResult result = c.read_only ? run_tvdb_unprivileged(dir.path(), c.command)
                                             : run_program(program_path(c.program), c.command, dir.path());
    if (c.read_only) make_writable_again(dir);
    const std::string said = result.output + result.errors;
    EXPECT_EQ(result.exit_code, c.exit_code) << said;
    int found = 0;
    for (const std::string& line : lines_of(said)) {
      found += line == c.line ? 1 : 0;
      for (const std::string& part : c.never) EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
    EXPECT_EQ(found, 1) << "expected the line\n  " << c.line << "\nin\n" << said;
  }
}

// After the missing index is made anew the database is whole again.
TEST(TvdbMessages, RebuildOfAMissingIndexLeavesASoundDatabase) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  std::remove(dir.file("INVENT.IDX").c_str());
  ASSERT_EQ(run_tvdb(dir.path(), {"rebuild", "1"}).exit_code, 0);
  const ProgramResult check = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

// A damaged index gives a finding for every record; check shows the first
// 50 of that kind and one line for the rest, --all every one.
TEST(TvdbMessages, CheckShowsFiftyFindingsOfAKindAndCountsTheRest) {
  TempDir dir;
  create_database(dir.path(), bulk_layout(1));
  TempDir empty;
  create_database(empty.path(), bulk_layout(1));
  ASSERT_EQ(load_bulk(dir.path(), 0, 200).exit_code, 0);
  // An index that holds no entry: none of the 200 records' codes is in it.
  write_file_bytes(dir.file("BULKCODE.IDX"), read_file_bytes(empty.file("BULKCODE.IDX")));

  const ProgramResult short_report = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(short_report.exit_code, 1);
  const std::vector<std::string> lines = lines_of(short_report.output);
  EXPECT_EQ(count_lines_with(short_report.output, "BULKCODE.IDX: key 4 offset "), 50) << short_report.output;
  EXPECT_EQ(count_lines_with(short_report.output,
                             "BULKCODE.IDX: 150 more findings like \""),
            1)
      << short_report.output;
  EXPECT_EQ(count_lines_with(short_report.output, "not shown; tvdb check --all shows every line"), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("check: 200 findings in ", 0), 0u) << lines.back();

  const ProgramResult every = run_tvdb(dir.path(), {"check", "--all"});
  EXPECT_EQ(every.exit_code, 1);
  EXPECT_EQ(count_lines_with(every.output, "BULKCODE.IDX: key 4 offset "), 200);
  EXPECT_EQ(count_lines_with(every.output, "not shown"), 0);
  EXPECT_EQ(lines_of(every.output).back(), lines.back());
}

}  // namespace
