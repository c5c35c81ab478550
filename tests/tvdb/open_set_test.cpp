// tvdb opens a set from its description: no parameter file is written for
// it, in the database directory or in the temporary directory, and an open
// does not depend on a temporary directory that can be written (or exists).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace {

class TvdbOpenSet : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr) saved_tmpdir_ = tmp;
    had_tmpdir_ = tmp != nullptr;
  }
  void TearDown() override { set_environment("TMPDIR", had_tmpdir_ ? saved_tmpdir_.c_str() : nullptr); }

 private:
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(TvdbOpenSet, OpensLeaveNoFileBehindAndNeedNoTemporaryDirectory) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const std::string file = std::to_string(sample::inventory_file);
  const std::string records = run_tvdb(dir.path(), {"export", file, "--format", "raw"}).output;
  ASSERT_FALSE(records.empty());
  struct Command {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
  };
  // Each opens the set through the library, with the whole set or one data
  // file of it, exclusive or beside the registers.
  const std::vector<Command> commands = {
      {{"info"}, "", 0},
      {{"info", "--exclusive", file}, "", 0},
      {{"export", file}, "", 0},
      {{"show", file, "1001"}, "", 0},
      {{"show", file, "1001", "--exclusive"}, "", 0},
      {{"check", "--online"}, "", 0},
      // The sample's records with keys that tvmend would refuse: named, not added.
      {{"load", file, "--dry-run", "--resume"}, records, 1},
  };
  TempDir temporary;
  const std::string missing = temporary.file("not-there");
  const auto before = directory_snapshot(dir.path());
  for (const Command& command : commands) {
    std::string name;
    for (const std::string& arg : command.args) name += arg + " ";
    SCOPED_TRACE(name);
    set_environment("TMPDIR", temporary.path().c_str());
    const ProgramResult usual = run_tvdb(dir.path(), command.args, command.input);
    EXPECT_EQ(usual.exit_code, command.exit_code) << usual.output << usual.errors;
    EXPECT_EQ(usual.errors.find("cannot open"), std::string::npos) << usual.errors;
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "a file was left in the temporary directory";
    // The database directory as the temporary directory, and one that does
    // not exist: the same run.
    for (const std::string& tmp : {dir.path(), missing}) {
      set_environment("TMPDIR", tmp.c_str());
      const ProgramResult again = run_tvdb(dir.path(), command.args, command.input);
      EXPECT_EQ(again.exit_code, usual.exit_code) << tmp << ": " << again.errors;
      EXPECT_EQ(again.output, usual.output) << tmp;
    }
    EXPECT_EQ(directory_snapshot(dir.path()), before) << "the database directory changed";
  }
}

}  // namespace
