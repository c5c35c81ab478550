// tvdb create and the command line: files with the headers the parameter
// file asks for, existing files left alone, usage errors.
#include <gtest/gtest.h>

#include "file/create_files.h"
#include "file/header_geometry.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/database_model/layout_description.h"

namespace {

// Each test starts from an empty temporary directory, creates the files in process or by running
// tvdb there, and judges the outcome from outside: header fields read back from disk, whole file
// contents, exit codes and error text. Success is 0, a command that was understood but could not
// be carried out is 1, and a malformed command line is 2.
TEST(TvdbCreate, FilesGetTheGeometryOfTheParameterFile) {
  TempDir dir;
  DatabaseLayout layout = bulk_layout(1);
  layout.node_sectors = 3;
  // Only this index gets mode 3. BULK.DAT is still expected to have 1 below, which shows that the
  // mode is kept per file.
  layout.data_files[1].indexes[1].file_mode = 3;  // shared and permanent
  create_database(dir.path(), layout);

  const FileHeader data = read_header(dir.file("BULK.DAT"));
  EXPECT_EQ(data.format_word, 97);
  EXPECT_EQ(data.file_type, 0);
  EXPECT_EQ(data.record_length, 100);
  EXPECT_EQ(data.extension_size, 8000);
  EXPECT_EQ(data.file_mode, 1);
  EXPECT_EQ(data.entry_count, 0u);
  EXPECT_EQ(data.last_used_byte, 199);  // first slot at 200

  // Both headers come from the same file: the second argument picks the member, 0 for the host
  // index and 1 for the one stored with it.
  const FileHeader host = read_header(dir.file("BULK.IDX"), 0);
  const FileHeader member = read_header(dir.file("BULK.IDX"), 1);
  EXPECT_EQ(host.file_type, 1);
  // The 3 sectors set above, at 128 bytes each.
  EXPECT_EQ(host.node_length, 384);
  // Counts the members besides the host, so BULKCODE.IDX, which holds a single index, has 0 below.
  EXPECT_EQ(host.member_count, 1);
  EXPECT_EQ(host.key_length, 8);
  EXPECT_EQ(host.duplicate_flag, 0);
  EXPECT_EQ(member.member_number, 1);
  EXPECT_EQ(member.key_length, 24);
  EXPECT_EQ(member.duplicate_flag, 1);
  EXPECT_EQ(member.key_type, 0);
  FileHeader expected;
  // The limits are derived here from node length 384, key length 24, key type 0 and duplicates
  // allowed, so the test follows the derivation instead of fixing its results.
  derive_index_limits(384, IndexMemberGeometry{24, 0, 1}, expected);
  EXPECT_EQ(member.leaf_key_limit, expected.leaf_key_limit);
  EXPECT_EQ(member.leaf_byte_limit, expected.leaf_byte_limit);
  EXPECT_EQ(member.branch_byte_limit, expected.branch_byte_limit);
  EXPECT_EQ(check_index_member_geometry(384, member), 0);
  EXPECT_EQ(read_header(dir.file("BULKCODE.IDX")).file_mode, 3);
  EXPECT_EQ(read_header(dir.file("BULKCODE.IDX")).member_count, 0);
}

TEST(TvdbCreate, ExistingFilesAreKeptUnlessForced) {
  TempDir dir;
  create_database(dir.path(), bulk_layout());
  Bytes marked = read_file_bytes(dir.file("BULKCODE.IDX"));
  // One extra byte makes any rewrite visible, in the contents and in the length.
  marked.push_back(0x5A);
  write_file_bytes(dir.file("BULKCODE.IDX"), marked);
  // With one file missing and another present, the refused run would leave a new BULK.DAT behind
  // if it created files before checking all of them.
  std::remove(dir.file("BULK.DAT").c_str());

  const ProgramResult refused = run_tvdb(dir.path(), {"create"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.errors.find("BULKCODE.IDX"), std::string::npos) << refused.errors;
  EXPECT_EQ(read_file_bytes(dir.file("BULKCODE.IDX")), marked);
  EXPECT_FALSE(file_exists(dir.file("BULK.DAT"))) << "nothing is created when a file exists";

  const ProgramResult forced = run_tvdb(dir.path(), {"create", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.errors;
  // A fresh index lacks the appended byte, so it is exactly one shorter than the marked copy.
  EXPECT_EQ(read_file_bytes(dir.file("BULKCODE.IDX")).size() + 1, marked.size());
  EXPECT_TRUE(file_exists(dir.file("BULK.DAT")));
}

TEST(TvdbCreate, NamedParameterFileAndItsErrors) {
  TempDir dir;
  ASSERT_EQ(write_parameter_file(dir.file("OTHER.P"), bulk_layout()), "");
  EXPECT_EQ(run_tvdb(dir.path(), {"create", "OTHER.P"}).exit_code, 0);
  EXPECT_TRUE(file_exists(dir.file("BULK.IDX")));

  // The command line is well formed, so a missing parameter file gives 1 and not the usage code 2.
  EXPECT_EQ(run_tvdb(dir.path(), {"create", "MISSING.P"}).exit_code, 1);
  // Key length 9 where the segments sum to 8.
  write_file_text(dir.file("BAD.P"), "8 1 4 1\n1 A.DAT 100 512 0 1 X Y\n2 A.IDX 9 0 0 0 512 0 0 32 1 K\n0 8 0\n");
  const ProgramResult bad = run_tvdb(dir.path(), {"create", "BAD.P"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.errors.find("key length"), std::string::npos) << bad.errors;
  // The index line stops after the node length 512, leaving out its remaining fields.
  write_file_text(dir.file("SHORT.P"), "8 1 4 1\n1 A.DAT 100 512 0 1 X Y\n2 A.IDX 8 0 0 0 512\n");
  EXPECT_EQ(run_tvdb(dir.path(), {"create", "SHORT.P"}).exit_code, 1);
  // Covers both bad files: the A.DAT line is complete in each, yet an error further down must keep
  // it from being created.
  EXPECT_FALSE(file_exists(dir.file("A.DAT")));
}

TEST(TvdbCommandLine, HelpUsageAndExitCodes) {
  TempDir dir;
  const ProgramResult help = run_tvdb(dir.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* command : {"create [--force] [PARAMFILE]", "load FILENO [FILE]", "check [--all] [--online] [PARAMFILE]", "rebuild [FILENO]", "sample [--force] DIR",
        "info [--json] [--exclusive] [FILENO]", "export FILENO [--format csv|jsonl|raw] [--all] [--codepage 437|850|1252]",
        "show FILENO KEY", "show FILENO @OFFSET", "set-key FILENO @OFFSET NEWKEY", "delete FILENO @OFFSET", "repair [--force] [--trust-parameter-file] [FILENO]"})
    EXPECT_NE(help.output.find(command), std::string::npos) << command;
  EXPECT_EQ(run_tvdb(dir.path(), {"check", "--help"}).exit_code, 0);
  const ProgramResult version = run_tvdb(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(version.output.rfind("tvdb ", 0), 0u) << version.output;

  // The directory holds no database, so the 2 has to come from the arguments themselves.
  const std::vector<std::vector<std::string>> bad_usage = {
      {}, {"frobnicate"}, {"load"}, {"load", "x1"}, {"load", "50"}, {"sample"},
      {"sample", "a", "b"}, {"create", "--bogus"}, {"rebuild", "1", "2"}, {"rebuild", "50"}, {"rebuild", "x1"}, {"check", "a", "b"}, {"check", "--bogus"},
      {"export"}, {"export", "1", "--format", "xml"}, {"export", "1", "--all", "--format", "raw"}, {"set-key", "1", "12", "5"},
      {"set-key", "1", "@x", "5"}, {"delete", "1"}, {"repair", "x1"}, {"info", "--bogus"}, {"show", "1", "@-1"}};
  for (const auto& args : bad_usage) {
    const ProgramResult result = run_tvdb(dir.path(), args);
    // The first case has no arguments, and args[0] must not be read then.
    EXPECT_EQ(result.exit_code, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(result.errors.find("tvdb"), std::string::npos);
  }
}

}  // namespace
