// info, show and export beside running registers: forked registers add,
// rewrite and delete Inventory records in lock modes 0 and 2 on the sample's
// shared set while tvdb reads it. Every run succeeds, every exported record
// is one a register wrote whole (a rewrite fills the description with one
// lower-case letter: a record half old, half new would show two, or a
// letter beside the old text), and a reading run leaves every byte as it
// was (POSIX: the registers are forked; reading_beside_test.cpp holds the
// cases for every system).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "file/status_codes.h"
#include "isam/isam.h"
#include "tests/tvdb/sample_registers.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace {

using namespace sample_registers;

// "" when the record is one a register or the sample wrote whole.
std::string torn(const std::string& record) {
  const std::string description = record.substr(description_at, description_width);
  bool lower = false;
  for (char c : description) lower |= c >= 'a' && c <= 'z';
  if (!lower) return "";
  if (description.find_first_not_of(description[0]) == std::string::npos) return "";
  return "a mixed description \"" + description + "\"";
}

class BesideRegistersLoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(write_sample_database(dir.path()), ""); }
  TempDir dir;
};

TEST_F(BesideRegistersLoad, InfoShowAndExportSucceedAndExportNeverGivesAMix) {
  const std::uint16_t length = read_header(dir.file("INVENT.DAT")).record_length;
  const auto run_for = std::chrono::milliseconds(3000);
  std::vector<pid_t> registers;
  for (int which = 0; which < 3; ++which) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(run_register(dir.path(), which, which == 1 ? 0 : 2, run_for));
    registers.push_back(child);
  }
  int exports = 0;
  int rewritten = 0;  // records exported as a register rewrote them
  const auto end = Clock::now() + run_for - std::chrono::milliseconds(300);
  while (Clock::now() < end) {
    const ProgramResult exported = run_tvdb(dir.path(), {"export", "1", "--format", "raw"});
    ASSERT_EQ(exported.exit_code, 0) << exported.errors;
    EXPECT_NE(exported.errors.find("beside the registers: "), std::string::npos) << exported.errors;
    ASSERT_EQ(exported.output.size() % length, 0u);
    ASSERT_GE(exported.output.size() / length, 31u) << "the sample's records are all there";
    for (std::size_t at = 0; at < exported.output.size(); at += length) {
      const std::string record = exported.output.substr(at, length);
      ASSERT_EQ(torn(record), "") << "record " << at / length << " of export " << exports;
      rewritten += record[description_at] >= 'a' && record[description_at] <= 'z';
    }
    ++exports;
    const ProgramResult shown = run_tvdb(dir.path(), {"show", "1", "  1002"});
    EXPECT_EQ(shown.exit_code, 0) << shown.errors;
    EXPECT_NE(shown.output.find("item_number: \"  1002\""), std::string::npos) << shown.output;
    const ProgramResult info = run_tvdb(dir.path(), {"info"});
    EXPECT_EQ(info.exit_code, 0) << info.errors;
    EXPECT_EQ(info.output.find("not open"), std::string::npos) << info.output;
  }
  EXPECT_GE(exports, 2);
  EXPECT_GT(rewritten, 0) << "the registers rewrote nothing the exports saw";
  for (pid_t child : registers) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42) << "a register failed";
  }
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output << checked.errors;
}

}  // namespace
