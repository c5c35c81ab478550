// tvdb export --format csv|jsonl and tvdb load of what it wrote: every byte
// of the four application records comes back, in each code page, also where
// the bytes no field names hold every byte value; a CSV changed the way a
// spreadsheet saves it loads (as new records, or with --update over the
// records it came from) and changes only the value changed; a value that
// breaks its column's rule adds nothing and is named by line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/tvdb/tvdb_harness.h"
#include "tools/common/field_amount.h"
#include "tools/sampledb/sample_database.h"

namespace {

// A record kind of the sample: its file, a text field (position, width) and
// the longest run of bytes no field names (first, count).
struct Kind {
  FileNumber file;
  std::uint16_t text_at, text_width;
  std::uint16_t run_at, run_length;
};
constexpr Kind kinds[] = {
    {sample::inventory_file, 95, 10, 54, 41},
    {sample::customer_file, 7, 20, 44, 278},
    {sample::operator_file, 3, 20, 24, 154},
    {sample::vendor_file, 5, 25, 31, 265},
};

// Lines without their CR LF or LF.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

// The offsets of the active records: the first column of a CSV export.
std::vector<std::uint32_t> active_offsets(const std::string& dir, FileNumber file) {
  const ProgramResult exported = run_tvdb(dir, {"export", std::to_string(file)});
  std::vector<std::uint32_t> offsets;
  const std::vector<std::string> lines = text_lines(exported.output);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty()) offsets.push_back(static_cast<std::uint32_t>(std::stoul(lines[i].substr(0, lines[i].find(',')))));
  return offsets;
}

std::string data_file_name(FileNumber file) {
  return sample_layout().data_file(file)->file_name;
}

// Fills the run of every active record, one record after the other, with
// the byte values counting up (so that together they hold all 256), and the
// text field likewise.
void plant_every_byte_value(const std::string& dir, const Kind& kind) {
  const std::string path = dir + "/" + data_file_name(kind.file);
  Bytes data = read_file_bytes(path);
  std::size_t run_value = 0, text_value = 0;
  for (std::uint32_t offset : active_offsets(dir, kind.file)) {
    for (std::size_t i = 0; i < kind.run_length; ++i) data[offset + kind.run_at + i] = static_cast<std::uint8_t>(run_value++);
    for (std::size_t i = 0; i < kind.text_width; ++i)
      data[offset + kind.text_at + i] = static_cast<std::uint8_t>(text_value++);
  }
  ASSERT_GE(run_value, 256u);
  write_file_bytes(path, data);
}

// An export without its offsets (a copy's records lie elsewhere).
std::string without_offsets(const std::string& exported) {
  std::string out;
  for (const std::string& line : text_lines(exported)) {
    std::size_t cut = line.find(',');
    if (line.rfind("{\"offset\": ", 0) == 0) cut = line.find(',');
    out += (cut == std::string::npos ? line : line.substr(cut)) + "\n";
  }
  return out;
}

// An empty database of the sample's layout.
void make_empty_copy(const TempDir& from, const TempDir& to) {
  write_file_bytes(to.file("ZK$.P"), read_file_bytes(from.file("ZK$.P")));
  ASSERT_EQ(run_tvdb(to.path(), {"create"}).exit_code, 0);
}

void expect_round_trip(const TempDir& sample, FileNumber file, const std::string& format, const std::string& page) {
  SCOPED_TRACE("file " + std::to_string(file) + " " + format + " code page " + page);
  const ProgramResult exported = run_tvdb(sample.path(), {"export", std::to_string(file), "--format", format, "--codepage", page});
  ASSERT_EQ(exported.exit_code, 0) << exported.errors;
  TempDir copy;
  make_empty_copy(sample, copy);
  write_file_text(copy.file("export.txt"), exported.output);
  const ProgramResult loaded =
      run_tvdb(copy.path(), {"load", std::to_string(file), "export.txt", "--any-key", "--format", format, "--codepage", page});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.output << loaded.errors;
  const ProgramResult again = run_tvdb(copy.path(), {"export", std::to_string(file), "--format", format, "--codepage", page});
  EXPECT_EQ(without_offsets(again.output), without_offsets(exported.output));
  const ProgramResult raw_before = run_tvdb(sample.path(), {"export", std::to_string(file), "--format", "raw"});
  const ProgramResult raw_after = run_tvdb(copy.path(), {"export", std::to_string(file), "--format", "raw"});
  EXPECT_TRUE(raw_before.output == raw_after.output) << "the records differ";
  EXPECT_EQ(run_tvdb(copy.path(), {"check"}).exit_code, 0);
}

TEST(TvdbExportLoad, EveryRecordKindComesBackByteForByte) {
  TempDir sample;
  ASSERT_EQ(write_sample_database(sample.path()), "");
  for (const Kind& kind : kinds)
    for (const char* format : {"csv", "jsonl"}) expect_round_trip(sample, kind.file, format, "437");
}

TEST(TvdbExportLoad, UnnamedBytesAndTextsWithEveryByteValueComeBackInEveryCodePage) {
  TempDir sample;
  ASSERT_EQ(write_sample_database(sample.path()), "");
  for (const Kind& kind : kinds) plant_every_byte_value(sample.path(), kind);
  for (const Kind& kind : kinds)
    for (const char* format : {"csv", "jsonl"})
      for (const char* page : {"437", "850", "1252"}) expect_round_trip(sample, kind.file, format, page);
}

// The Inventory export as a spreadsheet saves it: a byte order mark, every
// field quoted, CR LF line ends; the first record's price (amount_1) 14.99
// becomes 15.49.
std::string spreadsheet_csv(const std::string& exported) {
  std::string out = "\xEF\xBB\xBF";
  bool first_row_done = false;
  for (const std::string& line : text_lines(exported)) {
    if (line.empty()) continue;
    std::string quoted;
    std::size_t at = 0;
    bool first_field = true;
    // The export quotes only fields with blanks at their ends, which hold no commas or quotes here.
    while (at <= line.size()) {
      std::size_t end = at;
      std::string field;
      if (at < line.size() && line[at] == '"') {
        end = line.find('"', at + 1);
        field = line.substr(at + 1, end - at - 1);
        end += 1;
      } else {
        end = std::min(line.find(',', at), line.size());
        field = line.substr(at, end - at);
      }
      if (!first_row_done && field == "14.99" && line.rfind("512,", 0) == 0) {
        field = "15.49";
        first_row_done = true;
      }
      quoted += (first_field ? "" : ",") + ("\"" + field + "\"");
      first_field = false;
      at = end + 1;
    }
    out += quoted + "\r\n";
  }
  return out;
}

constexpr std::size_t price_at = 198;

TEST(TvdbExportLoad, ASpreadsheetsCsvWithOnePriceChangedLoadsAndChangesOnlyThatAmount) {
  TempDir sample;
  ASSERT_EQ(write_sample_database(sample.path()), "");
  const ProgramResult exported = run_tvdb(sample.path(), {"export", "1"});
  ASSERT_EQ(exported.exit_code, 0);
  const std::string csv = spreadsheet_csv(exported.output);
  ASSERT_NE(csv.find("\"15.49\""), std::string::npos);
  const Bytes before = read_file_bytes(sample.file("INVENT.DAT"));

  // Added to an empty copy: the records are the sample's but for the price.
  TempDir copy;
  make_empty_copy(sample, copy);
  write_file_text(copy.file("prices.csv"), csv);
  const ProgramResult loaded = run_tvdb(copy.path(), {"load", "1", "prices.csv", "--format", "csv", "--any-key"});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.errors;
  const std::string original = run_tvdb(sample.path(), {"export", "1", "--format", "raw"}).output;
  const std::string changed = run_tvdb(copy.path(), {"export", "1", "--format", "raw"}).output;
  ASSERT_EQ(original.size(), changed.size());
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < original.size(); ++i)
    if (original[i] != changed[i]) differing.push_back(i);
  ASSERT_FALSE(differing.empty());
  EXPECT_GE(differing.front(), price_at);
  EXPECT_LT(differing.back(), price_at + 8) << "a byte beside the first record's price changed";
  EXPECT_EQ(decode_amount(reinterpret_cast<const std::uint8_t*>(changed.data()) + price_at), 15.49);

  // Over the records it came from: only the price's bytes of the data file
  // change, the indexes not at all, and the old record is in the undo log.
  const auto indexes_before = read_file_bytes(sample.file("INVENT.IDX"));
  write_file_text(sample.file("prices.csv"), csv);
  const ProgramResult updated = run_tvdb(sample.path(), {"load", "1", "prices.csv", "--format", "csv", "--update"});
  ASSERT_EQ(updated.exit_code, 0) << updated.errors;
  EXPECT_NE(updated.output.find("1 records rewritten in file 1 (30 unchanged)"), std::string::npos) << updated.output;
  const Bytes after = read_file_bytes(sample.file("INVENT.DAT"));
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i)
    if (i < 512 + price_at || i >= 512 + price_at + 8) {
      ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
  EXPECT_EQ(decode_amount(after.data() + 512 + price_at), 15.49);
  EXPECT_TRUE(read_file_bytes(sample.file("INVENT.IDX")) == indexes_before);
  const std::string undo(reinterpret_cast<const char*>(read_file_bytes(sample.file("tvdb-undo.log")).data()),
                         read_file_bytes(sample.file("tvdb-undo.log")).size());
  EXPECT_NE(undo.find("load --update file 1 INVENT.DAT @512 length 512 old 2020313030310043"), std::string::npos) << undo;
  EXPECT_EQ(run_tvdb(sample.path(), {"check"}).exit_code, 0);
}

// A change that breaks its column's rule: nothing is added or rewritten, and
// the message names the line and the column.
struct BadValue {
  const char* what;
  const char* from;  // text in the export's line 3 (the record "  1002")
  const char* to;
  const char* named;
  const char* named_by_update = nullptr;  // when --update names it otherwise
};
constexpr BadValue bad_values[] = {
    {"an amount that is no number", ",19.95,", ",19.95 USD,", "line 3, column amount_1: '19.95 USD' is not an amount"},
    {"a description longer than its field", ",SCREWDRIVER SET 6 PC,", ",SCREWDRIVER SET 6 PC WITH CASE,",
     "line 3, column bytes_7_32: 'SCREWDRIVER SET 6 PC WITH CASE' is 30 characters long; the field holds 25"},
    {"a key that is no number", "\"  1002\"", "\"  10O2\"", "line 3, column item_number: '  10O2' is not a number",
     "line 3: the record at offset 1024 carries its ITEMNUMBER key \"  1002\" (file 2), the row \"  10O2\""},
    {"a key too long for its field", "\"  1002\"", "1234567", "line 3, column item_number: '1234567' is 7 characters long; the field holds 6 digits"},
    {"a character code page 437 has no byte for", ",SCREWDRIVER SET 6 PC,", ",SCREWDRIVER \xE2\x82\xAC,",
     "line 3, column bytes_7_32: 'SCREWDRIVER \xE2\x82\xAC': '\xE2\x82\xAC' (U+20AC) has no byte in code page 437"},
    {"a flag of two characters", ",Y,Y,Y,N,", ",YY,Y,Y,N,", "line 3, column flag_1: 'YY' is no flag"},
};

TEST(TvdbExportLoad, AValueThatBreaksItsRuleChangesNothingAndIsNamedByLineAndColumn) {
  TempDir sample;
  ASSERT_EQ(write_sample_database(sample.path()), "");
  const std::string exported = run_tvdb(sample.path(), {"export", "1"}).output;
  std::vector<std::string> lines = text_lines(exported);
  ASSERT_GT(lines.size(), 3u);
  ASSERT_EQ(lines[2].rfind("1024,\"  1002\",SCREWDRIVER SET 6 PC,", 0), 0u) << lines[2];
  for (const BadValue& bad : bad_values) {
    SCOPED_TRACE(bad.what);
    std::vector<std::string> changed = lines;
    const std::size_t at = changed[2].find(bad.from);
    ASSERT_NE(at, std::string::npos);
    changed[2].replace(at, std::strlen(bad.from), bad.to);
    std::string csv;
    for (const std::string& line : changed) csv += line + "\r\n";
    TempDir copy;
    make_empty_copy(sample, copy);
    write_file_text(copy.file("in.csv"), csv);
    write_file_text(sample.file("in.csv"), csv);
    const auto copy_before = directory_snapshot(copy.path());
    const auto sample_before = directory_snapshot(sample.path());
    // Without --any-key the sample's own faulty keys are named too.
    const ProgramResult added = run_tvdb(copy.path(), {"load", "1", "in.csv", "--format", "csv"});
    EXPECT_EQ(added.exit_code, 1);
    EXPECT_NE(added.errors.find(bad.named), std::string::npos) << added.errors;
    EXPECT_NE(added.errors.find("nothing added"), std::string::npos) << added.errors;
    EXPECT_TRUE(directory_snapshot(copy.path()) == copy_before) << "a file of the database changed";
    const ProgramResult rewritten = run_tvdb(sample.path(), {"load", "1", "in.csv", "--format", "csv", "--update"});
    EXPECT_EQ(rewritten.exit_code, 1);
    EXPECT_NE(rewritten.errors.find(bad.named_by_update ? bad.named_by_update : bad.named), std::string::npos)
        << rewritten.errors;
    EXPECT_TRUE(directory_snapshot(sample.path()) == sample_before) << "a file of the database changed";
  }
}

// --update refuses, by line, rows whose record is gone or carries another key.
TEST(TvdbExportLoad, UpdateRefusesRowsWhoseRecordIsGoneOrCarriesAnotherKey) {
  TempDir sample;
  ASSERT_EQ(write_sample_database(sample.path()), "");
  const std::string exported = run_tvdb(sample.path(), {"export", "1"}).output;
  const std::vector<std::string> lines = text_lines(exported);
  // The sample's released slots: "  1013" and "  1032" were deleted after
  // they were added; --all shows where.
  std::string released_offset;
  for (const std::string& line : text_lines(run_tvdb(sample.path(), {"export", "1", "--all"}).output)) {
    const std::size_t comma = line.find(',');
    if (comma != std::string::npos && line.compare(comma, 3, ",1,") == 0) released_offset = line.substr(0, comma);
  }
  ASSERT_FALSE(released_offset.empty());
  std::string csv;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (i == 2) line.replace(line.find("\"  1002\""), 8, "\"  1999\"");
    if (i == 4) line.replace(0, line.find(','), released_offset);
    csv += line + "\n";
  }
  write_file_text(sample.file("in.csv"), csv);
  const auto before = directory_snapshot(sample.path());
  const ProgramResult result = run_tvdb(sample.path(), {"load", "1", "in.csv", "--format", "csv", "--update"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find("line 3: the record at offset 1024 carries its ITEMNUMBER key \"  1002\""),
            std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("line 5: the record at offset " + released_offset + " is gone"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("nothing changed"), std::string::npos);
  EXPECT_TRUE(directory_snapshot(sample.path()) == before);
}

}  // namespace
