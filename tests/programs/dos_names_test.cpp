// Databases as DOS leaves them, run end to end: file names in another case
// than ZK$.P gives them, ZK$.P naming its files on a mapped drive, the reasons
// an open fails given on standard error, and the summary every walk ends with.
// Standard output must stay what it is on a database whose names match.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/os_files.h"
#include "tests/programs/program_texts.h"
#include "tests/programs/tavrel_test_db.h"
#include "tools/sampledb/sample_database.h"

namespace {

namespace fs = std::filesystem;

// The cast to unsigned char comes first because std::tolower is undefined for a negative value,
// which a plain char above 127 can be.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Gives every data and index file of the directory, and ZK$.P, a lower-case name.
void rename_to_lower_case(const std::string& dir) {
  // Entries are renamed while the directory is being read, so the iterator may meet a new name as
  // well. That does no harm: the tests below match upper-case names only, so a file already
  // renamed is passed over. ZK$.P is matched by its whole name, its extension being neither of the
  // two.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (ext == ".DAT" || ext == ".IDX" || name == "ZK$.P") fs::rename(entry.path(), fs::path(dir) / lower(name));
  }
}

// Rewrites ZK$.P so that it names every file as F:\TAVREL\NAME.
void name_files_on_drive_f(const std::string& dir) {
  // The text is cut at blanks and line ends, and each separator is copied back as it was, so only
  // the file names change. "INVENT.DAT\r\n" gives the token INVENT.DAT, written as
  // F:\TAVREL\INVENT.DAT, then '\r', then an empty token and '\n'.
  const Bytes bytes = read_file_bytes(dir + "/ZK$.P");
  const std::string text(bytes.begin(), bytes.end());
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // With no separator left, find_first_of gives npos and min turns it into the text's size; the
    // last token is then taken whole and at = end + 1 ends the loop.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
    const std::string token = text.substr(at, end - at);
    // A token needs at least one character before the extension: a bare ".DAT" has size 4 and is
    // copied unchanged.
    const std::string ext = token.size() > 4 ? token.substr(token.size() - 4) : "";
    out += (ext == ".DAT" || ext == ".IDX") ? "F:\\TAVREL\\" + token : token;
    if (end < text.size()) out += text[end];
    at = end + 1;
  }
  write_file_text(dir + "/ZK$.P", out);
}

ProgramResult run_tool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, const std::string& input = "") {
  return run_program(program_path(program), args, dir, input, 60);
}

// Builds the summary line a program is expected to print, without its line end; callers that
// compare the whole of standard error add "\n" themselves. The counts are joined by position, so
// their order in the call matters.
std::string summary_of(const std::string& program, int file, int read, int faulty, int written, int deleted,
                       int skipped, int failed) {
  return program + ": file " + std::to_string(file) + ": " + std::to_string(read) + " records read, " +
         std::to_string(faulty) + " faulty, " + std::to_string(written) + " written, " +
         std::to_string(deleted) + " deleted, " + std::to_string(skipped) + " skipped, " +
         std::to_string(failed) + " failed";
}

class DosDatabase : public ::testing::Test {
 protected:
  // Each test starts with a fresh sample and with drive F: unmapped, whatever the environment held
  // before. TearDown unsets the variable again, also after a test that set it and stopped at a
  // failed ASSERT.
  void SetUp() override {
    ASSERT_EQ(write_sample_database(matching.path()), "");
    unsetenv("TAVREL_DRIVE_F");
  }
  void TearDown() override { unsetenv("TAVREL_DRIVE_F"); }

  // What the programs print on the sample as it was written: stdout, stderr.
  std::pair<std::string, std::string> reference(const std::string& program, const std::string& letter) {
    // The program really runs on the fixture's directory, with empty input. A test that calls this
    // for several programs runs them in the same order on its own directory, so both databases go
    // through the same steps.
    const ProgramResult run = run_tool(program, {letter}, matching.path());
    return {run.output, run.errors};
  }

  // The sample with its names as ZK$.P gives them; most tests compare against it, and some damage
  // or lock it directly.
  TempDir matching;
};

TEST_F(DosDatabase, LowerCaseFileNamesRunAsMatchingOnes) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  rename_to_lower_case(dir.path());
  ASSERT_TRUE(file_exists(dir.file("invent.dat")));
  ASSERT_TRUE(file_exists(dir.file("zk$.p")));
  for (const char* program : {"tvaudit", "tvmend"}) {
    SCOPED_TRACE(program);
    const auto expected = reference(program, "I");
    const ProgramResult run = run_tool(program, {"I"}, dir.path());
    EXPECT_EQ(run.output, expected.first);
    EXPECT_EQ(run.errors, expected.second);
  }
  const ProgramResult check = run_tool("tvdb", {"check"}, dir.path());
  EXPECT_EQ(check.output, run_tool("tvdb", {"check"}, matching.path()).output);
  EXPECT_EQ(check.exit_code, run_tool("tvdb", {"check"}, matching.path()).exit_code);

  // Not one file with an upper-case name was made beside the real ones.
  const ProgramResult create = run_tool("tvdb", {"create"}, dir.path());
  // Without --force, create must refuse because it finds the lower-case files, and its message
  // gives both the name asked for and the name found.
  EXPECT_EQ(create.exit_code, 1);
  EXPECT_NE(create.errors.find("INVENT.DAT (as invent.dat)"), std::string::npos) << create.errors;
  EXPECT_FALSE(file_exists(dir.file("INVENT.DAT")));
  // The size is taken before the forced create, which empties this very file. The check afterwards
  // asks only for a smaller file, not for one of zero bytes.
  const std::size_t full_size = read_file_bytes(dir.file("invent.dat")).size();
  const ProgramResult forced = run_tool("tvdb", {"create", "--force"}, dir.path());
  EXPECT_EQ(forced.exit_code, 0) << forced.errors;
  EXPECT_FALSE(file_exists(dir.file("INVENT.DAT")));
  EXPECT_LT(read_file_bytes(dir.file("invent.dat")).size(), full_size);  // emptied in place
}

TEST_F(DosDatabase, DriveLetterPathsFollowTheirVariable) {
  TempDir db, server;
  // The directory is Tavrel while ZK$.P will say TAVREL, so the directory part of a path has to be
  // found in another case too, not just the file name.
  ASSERT_EQ(mkdir((server.path() + "/Tavrel").c_str(), 0755), 0);
  ASSERT_EQ(write_sample_database(server.path() + "/Tavrel"), "");
  fs::copy_file(server.path() + "/Tavrel/ZK$.P", db.file("ZK$.P"));
  name_files_on_drive_f(db.path());
  // Makes sure the rewrite changed something; with ZK$.P left as it was, the runs below would not
  // test drive paths at all.
  ASSERT_NE(read_file_bytes(db.file("ZK$.P")), read_file_bytes(matching.file("ZK$.P")));

  const ProgramResult unmapped = run_tool("tvaudit", {"I"}, db.path());
  // The second number is the file's: the open stops at file 0, the one standard error names.
  EXPECT_EQ(unmapped.output, audit_banner + note + "ISAM OPEN ERROR... (12, 0)\n");
  EXPECT_EQ(unmapped.errors,
            "tvaudit: cannot open the database: F:\\TAVREL\\CONTROL.DAT (file 0): drive F: is not mapped "
            "(set TAVREL_DRIVE_F to its directory)\n");

  const ProgramResult unmapped_check = run_tool("tvdb", {"check"}, db.path());
  EXPECT_NE(unmapped_check.exit_code, 0);
  EXPECT_NE(unmapped_check.output.find("set TAVREL_DRIVE_F"), std::string::npos) << unmapped_check.output;

  // F: now stands for the server directory, so F:\TAVREL\INVENT.DAT leads to Tavrel/INVENT.DAT
  // below it. The database directory itself still holds nothing but ZK$.P.
  setenv("TAVREL_DRIVE_F", server.path().c_str(), 1);
  const auto expected = reference("tvaudit", "I");
  const ProgramResult run = run_tool("tvaudit", {"I"}, db.path());
  EXPECT_EQ(run.output, expected.first);
  EXPECT_EQ(run.errors, expected.second);
  const ProgramResult check = run_tool("tvdb", {"check"}, db.path());
  EXPECT_EQ(check.exit_code, run_tool("tvdb", {"check"}, matching.path()).exit_code);
  // Only the number of lines is compared, not the text, which leaves open how the findings spell
  // the files' paths.
  EXPECT_EQ(count_of(check.output, "\n"), count_of(run_tool("tvdb", {"check"}, matching.path()).output, "\n"))
      << check.output;
}

// Each reason an open can fail for, as TVAUDIT and TVMEND give it on standard
// error beside the unchanged "ISAM OPEN ERROR" line.
TEST_F(DosDatabase, OpenFailuresSayWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    // Matched as the beginning of what follows "cannot open the database: ", so it may stop short,
    // as "(status 43" does.
    std::string reason;
    std::string check_words;  // in tvdb check's findings; "" when not looked at
  };
  const Case cases[] = {
      {"file missing", [](const std::string& d) { fs::remove(d + "/INVENT.IDX"); },
       "INVENT.IDX (file 2): no such file", "missing"},
      {"parameter file missing", [](const std::string& d) { fs::remove(d + "/ZK$.P"); },
       "ZK$.P (the parameter file): no such file", "missing"},
      {"two files differing in case",
       [](const std::string& d) {
         // The exact name is removed after copying, so two candidates remain and neither is
         // spelled INVENT.DAT. This needs a file system that tells upper from lower case.
         fs::copy_file(d + "/INVENT.DAT", d + "/invent.dat");
         fs::copy_file(d + "/INVENT.DAT", d + "/Invent.Dat");
         fs::remove(d + "/INVENT.DAT");
       },
       "INVENT.DAT (file 1): the name is ambiguous", "ambiguous"},
      {"a directory", [](const std::string& d) {
         fs::remove(d + "/INVENT.IDX");
         fs::create_directory(d + "/INVENT.IDX");
       },
       "INVENT.IDX (file 2): not a regular file", "not a regular file"},
      {"damaged header", [](const std::string& d) {
         // One byte changes and the length stays, so the file is still there and readable and only
         // its header can be the reason.
         Bytes bytes = read_file_bytes(d + "/INVENT.DAT");
         bytes[0] = 0;  // the format word
         write_file_bytes(d + "/INVENT.DAT", bytes);
       },
       "INVENT.DAT (file 1): damaged header (status 43", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(write_sample_database(dir.path()), "");
    c.damage(dir.path());
    for (const char* program : {"tvaudit", "tvmend"}) {
      const ProgramResult run = run_tool(program, {"I"}, dir.path());
      EXPECT_NE(run.output.find("ISAM OPEN ERROR... ("), std::string::npos) << run.output;
      // rfind with position 0 can match only at the start, so this asks that standard error begin
      // with the text. The count after it allows one line in all: a failed open gives its reason
      // and no walk summary.
      EXPECT_EQ(run.errors.rfind(std::string(program) + ": cannot open the database: " + c.reason, 0), 0u)
          << run.errors;
      EXPECT_EQ(count_of(run.errors, "\n"), 1u) << run.errors;
    }
    if (!c.check_words.empty()) {
      const ProgramResult check = run_tool("tvdb", {"check"}, dir.path());
      EXPECT_NE(check.exit_code, 0);
      EXPECT_NE((check.output + check.errors).find(c.check_words), std::string::npos) << check.output;
    }
  }
}

TEST_F(DosDatabase, AFileHeldByAnotherProgramIsInUse) {
  const int holder = os_file_open(matching.file("INVENT.IDX").c_str(), ShareMode::exclusive);
  ASSERT_GE(holder, 0);
  const ProgramResult run = run_tool("tvaudit", {"I"}, matching.path());
  // Closed before the results are looked at, so the lock lasts just as long as the run.
  EXPECT_EQ(os_file_close(holder), 0);
  EXPECT_EQ(run.output, audit_banner + note + "ISAM OPEN ERROR... (12, 2)\n");
  EXPECT_EQ(run.errors.rfind("tvaudit: cannot open the database: INVENT.IDX (file 2): in use by another program", 0),
            0u)
      << run.errors;
}

// Root passes every permission check, so the run is made as another user
// when the test runs as root.
TEST_F(DosDatabase, PermissionDenied) {
  // The other user must be able to enter the directory; otherwise the refusal would come from
  // there and not from a file.
  ASSERT_EQ(chmod(matching.path().c_str(), 0755), 0);
  // Reading stays allowed and writing does not, so the refusal depends on the program opening its
  // files for writing.
  ASSERT_EQ(chmod(matching.file("INVENT.DAT").c_str(), 0444), 0);
  ProgramResult run;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
    run = run_program("/usr/bin/setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", program_path("tvaudit"), "I"},
                      matching.path(), "", 60);
  } else {
    run = run_tool("tvaudit", {"I"}, matching.path());
  }
  EXPECT_NE(run.output.find("ISAM OPEN ERROR... (12, "), std::string::npos) << run.output;
  // No file number is asked for: run as another user, the program may be refused at an earlier
  // file than INVENT.DAT, since root owns them all.
  EXPECT_NE(run.errors.find("(file "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("): permission denied\n"), std::string::npos) << run.errors;
}

TEST_F(DosDatabase, EveryWalkEndsWithItsSummary) {
  const std::size_t records = read_physical(matching.path(), RecordType::Inventory).records.size();
  ASSERT_GT(records, 10u);
  const ProgramResult audit = run_tool("tvaudit", {"I"}, matching.path());
  // Each faulty record brings one confirm prompt on standard output. With empty input none is
  // confirmed, so the summary below gives the same number as faulty and as skipped, and none as
  // written.
  const int faulty = static_cast<int>(count_of(audit.output, confirm));
  ASSERT_GT(faulty, 0);
  EXPECT_EQ(audit.errors, summary_of("tvaudit", 1, static_cast<int>(records), faulty, 0, 0, faulty, 0) + "\n");
  // Every report confirmed: all written.
  TempDir fixed;
  ASSERT_EQ(write_sample_database(fixed.path()), "");
  // The returns must be at least as many as the prompts, or the last reports would go unconfirmed
  // and the written count would fall short.
  const ProgramResult written = run_tool("tvaudit", {"I"}, fixed.path(), "x" + std::string(200, '\r'));
  EXPECT_EQ(written.errors, summary_of("tvaudit", 1, static_cast<int>(records), faulty, faulty, 0, 0, 0) + "\n");
  // Automatic deletion deletes every faulty record, each named on its own
  // line before the summary, which counts them as deleted, not written.
  const ProgramResult mend = run_tool("tvmend", {"I"}, fixed.path(), "xy");
  EXPECT_EQ(mend.output, mend_banner + note + delete_question);
  // Counted from tvmend's own lines and not taken from the audit, because this copy has been
  // written to since.
  const int deleted = static_cast<int>(count_of(mend.errors, " deleted\n"));
  ASSERT_GT(deleted, 0) << mend.errors;
  EXPECT_EQ(count_of(mend.errors, "\n"), static_cast<std::size_t>(deleted) + 1) << mend.errors;
  // The search starts before the final line end: for "a\nb\n" it finds index 1 and gives "b\n". If
  // there were one line only, npos + 1 would wrap to 0 and give the whole text.
  const std::string last = mend.errors.substr(mend.errors.rfind('\n', mend.errors.size() - 2) + 1);
  EXPECT_EQ(last, summary_of("tvmend", 1, static_cast<int>(records), deleted, 0, deleted, 0, 0) + "\n");

  // A data file cut off in the middle ends the walk early, and says so.
  const Bytes whole = read_file_bytes(fixed.file("INVENT.DAT"));
  // Keeps 3172 bytes, six blocks of 512 and 100 bytes of the next, so the cut falls inside a
  // block. The header is untouched and still tells the old length.
  write_file_bytes(fixed.file("INVENT.DAT"), Bytes(whole.begin(), whole.begin() + 512 * 6 + 100));
  for (const char* program : {"tvaudit", "tvmend"}) {
    SCOPED_TRACE(program);
    const ProgramResult cut = run_tool(program, {"I"}, fixed.path());
    EXPECT_EQ(count_of(cut.errors, "\n"), 1u) << cut.errors;
    EXPECT_NE(cut.errors.find("; the walk ended early: the file is shorter than its header says (status 36"),
              std::string::npos)
        << cut.errors;
    EXPECT_NE(cut.errors.find("run tvdb check\n"), std::string::npos) << cut.errors;
    // The early end is told on standard error alone; standard output must not mention it.
    EXPECT_EQ(cut.output.find("ended"), std::string::npos);
  }
}

}  // namespace
