// info, show and export beside running registers: forked registers add,
// rewrite and delete Inventory records in lock modes 0 and 2 on the sample's
// shared set while tvdb reads it. Every run succeeds, every exported record
// is one image of that record as it stood before the registers began or as
// a register wrote it whole (each register logs every image it writes: a
// record half old, half new, or half of one rewrite and half of the next,
// is none of them), and a reading run leaves every byte as it was (POSIX:
// the registers are forked; reading_beside_test.cpp holds the cases for
// every system).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/tvdb/sample_registers.h"
#include "tests/tvdb/tvdb_harness.h"

namespace {

using namespace sample_registers;

std::string printable(const std::string& record) {
  std::string text;
  for (char c : record) text += c >= ' ' && c <= '~' ? c : '.';
  return text;
}

class BesideRegistersLoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(write_sample_database(dir.path()), ""); }
  TempDir dir;
  TempDir logs;
};

TEST_F(BesideRegistersLoad, InfoShowAndExportSucceedAndExportGivesOnlyImagesTheRecordsHad) {
  const std::uint16_t length = read_header(dir.file("INVENT.DAT")).record_length;
  const ProgramResult before = run_tvdb(dir.path(), {"export", "1", "--format", "raw", "--exclusive"});
  ASSERT_EQ(before.exit_code, 0) << before.errors;
  std::vector<std::string> exports;
  {
    Registers registers(dir.path(), logs.path());
    ASSERT_TRUE(registers.wait_until_working());
    // Some rounds, and more until an export has met a rewrite (bounded: a
    // loaded machine may give the registers little time between exports).
    bool met_a_rewrite = false;
    for (int round = 0; round < 3 || (!met_a_rewrite && round < 200); ++round) {
      const ProgramResult exported = run_tvdb(dir.path(), {"export", "1", "--format", "raw"});
      ASSERT_EQ(exported.exit_code, 0) << exported.errors;
      EXPECT_NE(exported.errors.find("beside the registers: "), std::string::npos) << exported.errors;
      ASSERT_EQ(exported.output.size() % length, 0u);
      ASSERT_GE(exported.output.size() / length, 31u) << "the sample's records are all there";
      for (std::size_t at = 0; at < exported.output.size(); at += length) {
        const char first = exported.output[at + description_at];
        met_a_rewrite = met_a_rewrite || (first >= 'a' && first <= 'z');
      }
      exports.push_back(exported.output);
      const ProgramResult shown = run_tvdb(dir.path(), {"show", "1", "  1002"});
      EXPECT_EQ(shown.exit_code, 0) << shown.errors;
      EXPECT_NE(shown.output.find("item_number: \"  1002\""), std::string::npos) << shown.output;
      const ProgramResult info = run_tvdb(dir.path(), {"info"});
      EXPECT_EQ(info.exit_code, 0) << info.errors;
      EXPECT_EQ(info.output.find("not open"), std::string::npos) << info.output;
    }
    EXPECT_TRUE(met_a_rewrite) << "the registers rewrote nothing the exports saw";
    registers.stop();
    std::map<std::string, std::set<std::string>> images = registers.images(length);
    for (std::size_t at = 0; at < before.output.size(); at += length) {
      const std::string record = before.output.substr(at, length);
      images[record.substr(0, 6)].insert(record);
    }
    std::size_t records = 0;
    for (std::size_t e = 0; e < exports.size(); ++e)
      for (std::size_t at = 0; at < exports[e].size(); at += length) {
        const std::string record = exports[e].substr(at, length);
        ++records;
        const auto had = images.find(record.substr(0, 6));
        EXPECT_TRUE(had != images.end() && had->second.count(record) != 0)
            << "export " << e << " gives a record that was never written: " << printable(record);
      }
    EXPECT_GT(records, 0u);
  }
  const ProgramResult checked = run_tvdb(dir.path(), {"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.output << checked.errors;
}

}  // namespace
