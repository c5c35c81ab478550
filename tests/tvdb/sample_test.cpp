// The bundled sample database: deterministic, its damage in the records,
// faulty keys reachable through the indexes, released slots on the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "isam/isam.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/common/field_amount.h"
#include "tools/common/field_code.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_kind.h"
#include "tools/database_model/create_database.h"
#include "tools/sampledb/sample_database.h"

namespace {

std::vector<std::string> sample_files() {
  std::vector<std::string> names = layout_file_names(sample_layout());
  names.push_back("ZK$.P");
  return names;
}

TEST(SampleDatabase, IsByteIdenticalEveryTime) {
  TempDir dir;
  const ProgramResult first = run_tvdb(dir.path(), {"sample", "one"});
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  ASSERT_EQ(write_sample_database(dir.file("two/deeper")), "");
  for (const std::string& name : sample_files()) {
    const Bytes a = read_file_bytes(dir.file("one/" + name));
    ASSERT_FALSE(a.empty()) << name;
    EXPECT_EQ(a, read_file_bytes(dir.file("two/deeper/" + name))) << name;
  }
}

// Run by mistake in a live database directory, sample must not replace the
// shop's files: it names what is in the way and writes nothing.
TEST(SampleDatabase, RefusesADirectoryHoldingItsFilesUnlessForced) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // files already in the directory
    const char* named;                 // one name the refusal must give
  };
  const std::vector<Case> cases = {
      {"a whole database", {}, "INVENT.DAT"},
      {"only the configuration record", {"SYSCONFG.REC"}, "SYSCONFG.REC"},
      {"a lower-case data file", {"invent.dat"}, "invent.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.present.empty()) {
      ASSERT_EQ(run_tvdb(dir.path(), {"sample", "."}).exit_code, 0);
    } else {
      for (const std::string& name : c.present) write_file_text(dir.file(name), "the shop's own\n");
    }
    const auto before = directory_snapshot(dir.path());
    const ProgramResult refused = run_tvdb(dir.path(), {"sample", "."});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.errors.find(c.named), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find("--force"), std::string::npos) << refused.errors;
    EXPECT_TRUE(directory_snapshot(dir.path()) == before) << "a file was written";

    const ProgramResult forced = run_tvdb(dir.path(), {"sample", "--force", "."});
    ASSERT_EQ(forced.exit_code, 0) << forced.errors;
    EXPECT_EQ(run_tvdb(dir.path(), {"check"}).exit_code, 0);
  }
  // A directory holding other files only is no reason to refuse.
  TempDir other;
  write_file_text(other.file("NOTES.TXT"), "x");
  EXPECT_EQ(run_tvdb(other.path(), {"sample", "."}).exit_code, 0);
}

TEST(SampleDatabase, HoldsTheFourRecordFilesWithReleasedSlots) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  struct Expect {
    const char* name;
    std::uint16_t record_length;
    std::uint32_t active;
    bool released;
  };
  for (const Expect& e : {Expect{"CONTROL.DAT", 64, 1, false}, Expect{"INVENT.DAT", 512, 31, true},
                          Expect{"CUSTOMER.DAT", 1798, 12, true}, Expect{"OPERATOR.DAT", 1962, 8, false},
                          Expect{"VENDOR.DAT", 616, 8, true}}) {
    const FileHeader header = read_header(dir.file(e.name));
    EXPECT_EQ(header.record_length, e.record_length) << e.name;
    EXPECT_EQ(header.entry_count, e.active) << e.name;
    EXPECT_EQ(header.deleted_chain_head != 0, e.released) << e.name;
    EXPECT_EQ(header.file_mode, 1) << e.name;
  }
}

TEST(SampleDatabase, DamageIsInTheRecordsAndFaultyKeysAreIndexed) {
  TempDir dir;
  ASSERT_EQ(write_sample_database(dir.path()), "");
  ScopedChdir inside(dir.path());
  ASSERT_EQ(isam_open("ZK$.P"), 0);

  int faulty_keys = 0;
  for (const PlantedDamage& damage : sample_damage()) {
    if (damage.released || damage.data_file == sample::control_file) continue;
    const FileNumber index = damage.data_file + 1;
    std::vector<std::uint8_t> record(2048, 0);
    const std::int16_t found = isam_find_record(index, damage.key.data(), record.data());
    EXPECT_EQ(found, 0) << damage.what << " key " << damage.key;
    EXPECT_EQ(std::memcmp(record.data(), damage.key.data(), damage.key.size()), 0);
    if (damage.what.rfind("faulty key", 0) == 0) {
      ++faulty_keys;
      std::vector<std::uint8_t> key(record.begin(), record.begin() + damage.key.size() + 1);
      key.back() = 0;
      EXPECT_EQ(check_code_field(true, key.data(), static_cast<std::uint16_t>(damage.key.size()), false), 1)
          << damage.what;
    }
  }
  EXPECT_GE(faulty_keys, 10);

  // Inventory: every kind of invalid amount is there, on active records.
  InventoryRecord record{};
  int invalid = 0;
  for (std::int16_t s = isam_first_record(sample::inventory_file, record.bytes); s == 0;
       s = isam_next_record(sample::inventory_file, record.bytes))
    for (std::uint16_t position : inventory_amounts)
      invalid += amount_is_invalid(record.amount(position));
  EXPECT_EQ(invalid, 9);
  // A released slot cannot be found through the number index.
  EXPECT_NE(isam_find_record(sample::inventory_index, "  1013", record.bytes), 0);
  EXPECT_EQ(isam_close(), 0);
}

// TVMEND writes a record only when its key is faulty, so a faulty date,
// flag or text field is mended (and can be seen mended) only in such a
// record. Amounts are left out: TVAUDIT reaches them in any record.
TEST(SampleDatabase, FieldDamageLiesInRecordsTheRepairRewrites) {
  const std::pair<FileNumber, RecordType> types[] = {{sample::inventory_file, RecordType::Inventory},
                                                     {sample::customer_file, RecordType::Customer},
                                                     {sample::vendor_file, RecordType::Vendor},
                                                     {sample::operator_file, RecordType::Operator}};
  int mended = 0;
  for (const RecordBatch& batch : sample_batches())
    for (const auto& [file, type] : types) {
      if (batch.data_file != file) continue;
      const RecordKind& kind = record_kind(type);
      for (std::size_t i = 0; i < batch.records.size(); ++i) {
        if (std::find(batch.released.begin(), batch.released.end(), i) != batch.released.end()) continue;
        std::vector<std::uint8_t> before = batch.records[i];
        ASSERT_EQ(before.size(), kind.buffer_size);
        terminate_text_fields(type, before.data());
        std::vector<std::uint8_t> key(before.begin(), before.begin() + kind.key.width + 1);
        const bool faulty_key = check_code_field(true, key.data(), kind.key.width, false) == 1;
        std::vector<std::uint8_t> after = before;
        apply_record_rules(type, after.data());
        for (std::uint16_t position : kind.amounts)
          std::copy_n(before.begin() + position, 8, after.begin() + position);
        // A sound key may lose the characters before its rightmost digits.
        if (!faulty_key) std::copy_n(before.begin(), kind.key.width, after.begin());
        if (after == before) continue;
        ++mended;
        EXPECT_TRUE(faulty_key) << "file " << file << " record " << i << " has field damage behind a sound key";
      }
    }
  EXPECT_GE(mended, 9);
}

}  // namespace
