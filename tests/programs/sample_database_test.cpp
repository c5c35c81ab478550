// Both programs over the bundled sample database, whose damage is of every
// kind: a dry run changes nothing; the repair deletes every record with a
// faulty key and leaves indexes that agree with the records; the check then
// zeroes every invalid amount; a second pass of each finds nothing left.
#include <algorithm>

#include <gtest/gtest.h>

#include "file/status_codes.h"
#include "tests/programs/program_texts.h"
#include "tests/programs/tavrel_test_db.h"
#include "tools/sampledb/sample_database.h"

namespace {

ProgramResult run(const std::string& program, const std::string& letter, const std::string& dir,
                  const std::string& input) {
  return run_program(program_path(program), {letter}, dir, input);
}

TEST(SampleDatabase, RepairThenCheckLeavesASoundDatabase) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  const auto sample = snapshot_files(dir.path());
  const char* letters[] = {"I", "C", "V", "O"};
  const RecordType types[] = {RecordType::Inventory, RecordType::Customer, RecordType::Vendor,
                              RecordType::Operator};

  for (const char* letter : letters) {
    ProgramResult audit = run("tvaudit", letter, dir.path(), "");
    ProgramResult mend = run("tvmend", letter, dir.path(), "");
    EXPECT_EQ(audit.exit_code, 0);
    EXPECT_EQ(mend.exit_code, 0);
    EXPECT_EQ(audit.output.substr(0, audit_banner.size() + note.size()), audit_banner + note);
  }
  EXPECT_EQ(snapshot_files(dir.path()), sample);  // the dry runs wrote nothing

  std::size_t deleted = 0, updated = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t before = read_physical(dir.path(), types[i]).records.size();
    EXPECT_EQ(run("tvmend", letters[i], dir.path(), "xy").output,
              mend_banner + note + delete_question);
    // Nothing faulty is left in the keys. The key index holds exactly the
    // records that are left; the second index holds no key of a deleted
    // record (a walk through it would reach the released slot), though it
    // leaves out the records whose field there is blank (null keys).
    EXPECT_EQ(run("tvmend", letters[i], dir.path(), "xn").output,
              mend_banner + note + delete_question);
    const TestFile& f = test_file(types[i]);
    RecordWalk records = read_physical(dir.path(), types[i]);
    deleted += before - records.records.size();
    EXPECT_EQ(records.end_status, status::no_record) << letters[i];
    RecordWalk by_key = read_by_key(dir.path(), f.key);
    std::sort(by_key.records.begin(), by_key.records.end());
    std::sort(records.records.begin(), records.records.end());
    EXPECT_EQ(by_key.records, records.records) << letters[i];
    EXPECT_EQ(by_key.end_status, status::no_record) << letters[i];
    if (f.second_key >= 0) {
      RecordWalk by_second = read_by_key(dir.path(), f.second_key);
      EXPECT_LE(by_second.records.size(), records.records.size()) << letters[i];
      EXPECT_GT(by_second.records.size(), 0u) << letters[i];
      EXPECT_EQ(by_second.end_status, status::no_record) << letters[i];
    }

    // Confirm every report of the check; a second check finds nothing.
    ProgramResult audit = run("tvaudit", letters[i], dir.path(), "x" + std::string(200, '\r'));
    EXPECT_EQ(count_of(audit.output, confirm), count_of(audit.output, "Updated to ")) << letters[i];
    EXPECT_EQ(audit.output.find(update_error), std::string::npos);
    updated += count_of(audit.output, "Updated to ");
    EXPECT_EQ(run("tvaudit", letters[i], dir.path(), "").output, audit_banner + note);
  }
  // The sample's damage was there to be mended.
  EXPECT_GT(deleted, 3u);
  EXPECT_GT(updated, 3u);
}

}  // namespace
