// info, show and export opened beside others, on every system: without
// registers they change no byte and agree with the old, exclusive reading;
// an exclusive holder keeps them out, a shared one only --exclusive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/other_program.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace {

class ReadingBeside : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(write_sample_database(dir.path()), ""); }
  TempDir dir;
};

// Without registers the readers change no byte, and their output is the
// one of the old, exclusive reading.
TEST_F(ReadingBeside, ReadersChangeNothingAndAgreeWithTheExclusiveReading) {
  const auto before = directory_snapshot(dir.path());
  const std::vector<std::vector<std::string>> commands = {
      {"export", "1", "--format", "raw"}, {"export", "5", "--all"}, {"show", "1", "1001"},
      {"show", "1", "@1024"}, {"info"}, {"info", "--json"}};
  for (const auto& command : commands) {
    std::string typed;
    for (const std::string& word : command) typed += word + " ";
    SCOPED_TRACE(typed);
    const ProgramResult beside = run_tvdb(dir.path(), command);
    std::vector<std::string> exclusive = command;
    exclusive.push_back("--exclusive");
    const ProgramResult old = run_tvdb(dir.path(), exclusive);
    EXPECT_EQ(beside.exit_code, 0) << beside.errors;
    EXPECT_EQ(old.exit_code, 0) << old.errors;
    EXPECT_EQ(beside.output, old.output);
  }
  EXPECT_EQ(directory_snapshot(dir.path()), before);
}

// An exclusive holder of the data file keeps every reader out (and says so);
// a shared one keeps out only --exclusive.
TEST_F(ReadingBeside, AnExclusiveHolderKeepsTheReadersOut) {
  OtherProgram other;
  ASSERT_TRUE(other.running());
  struct Case {
    ShareMode held;
    bool beside_admitted;
  };
  for (const Case c : {Case{ShareMode::exclusive, false}, Case{ShareMode::shared, true}}) {
    SCOPED_TRACE(c.beside_admitted ? "shared" : "exclusive");
    const int held = other.open(dir.file("INVENT.DAT"), c.held);
    ASSERT_GE(held, 0);
    const ProgramResult beside = run_tvdb(dir.path(), {"export", "1"});
    EXPECT_EQ(beside.exit_code, c.beside_admitted ? 0 : 1) << beside.errors;
    if (!c.beside_admitted) {
      EXPECT_NE(beside.errors.find("in use by another program"), std::string::npos) << beside.errors;
    }
    const ProgramResult shown = run_tvdb(dir.path(), {"show", "1", "1001"});
    EXPECT_EQ(shown.exit_code, c.beside_admitted ? 0 : 1) << shown.errors;
    EXPECT_EQ(run_tvdb(dir.path(), {"export", "1", "--exclusive"}).exit_code, 1);
    ASSERT_EQ(other.close(held), 0);
  }
}

}  // namespace
