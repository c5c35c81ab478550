/*
 * Builds small databases for tests, drives the tvdb program against them and reads the results
 * back. A bulk test starts from bulk_layout, which create_database turns into files; load_bulk
 * then fills them with records that bulk_record derives from their index alone, so
 * delete_bulk_records can compute a record again to get its key. Those steps run tvdb itself,
 * except that index_entries and delete_bulk_records open the set in the test process through the
 * isam library. The remaining helpers work on plain file bytes, to compare directories or plant
 * damage.
 */
#include "tests/tvdb/tvdb_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "index/index_engine.h"
#include "isam/isam.h"

#include "tools/database_model/layout_description.h"

ProgramResult run_tvdb(const std::string& dir, const std::vector<std::string>& args,
                       const std::string& input) {
  return run_program(program_path("tvdb"), args, dir, input);
}

FileHeader read_header(const std::string& path, int member) {
  const Bytes bytes = read_file_bytes(path);
  FileHeader header;
  const std::size_t at = static_cast<std::size_t>(file_header_size) * member;
  // A file too short to hold this header leaves `header` as it was constructed, and no failure is
  // reported, so the caller's own checks must notice it.
  if (bytes.size() >= at + file_header_size) decode_file_header(bytes.data() + at, header);
  return header;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line, but empty lines inside the text are kept: "a\n\nb\n"
  // gives "a", "" and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int count_lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines_of(text))
    if (line.find(part) != std::string::npos) ++count;
  return count;
}

DatabaseLayout bulk_layout(std::int16_t file_mode) {
  DatabaseLayout layout;
  layout.node_buffer_count = 16;
  layout.node_sectors = 4;
  DataFileSpec control;
  control.number = 0;
  control.file_name = "CONTROL.DAT";
  control.record_length = 64;
  control.extension_size = 512;
  control.file_mode = file_mode;
  layout.data_files.push_back(control);

  DataFileSpec data;
  data.number = bulk_data;
  data.file_name = "BULK.DAT";
  data.record_length = bulk_record_length;
  data.extension_size = 8000;
  data.file_mode = file_mode;
  IndexFileSpec numbers;
  numbers.file_name = "BULK.IDX";
  numbers.file_mode = file_mode;
  numbers.extension_size = 8192;
  numbers.host = single_field_key(bulk_number_index, 0, 8, false, 0, "NUMBER");
  // The name key is a member of BULK.IDX beside its host, the number key, so the three indexes
  // take only two index files.
  numbers.members.push_back(single_field_key(bulk_name_member, 10, 20, true, 2, "NAME"));
  IndexFileSpec codes;
  codes.file_name = "BULKCODE.IDX";
  codes.file_mode = file_mode;
  codes.extension_size = 8192;
  codes.host = single_field_key(bulk_code_index, 40, 6, false, 0, "CODE");
  data.indexes = {numbers, codes};
  layout.data_files.push_back(data);
  return layout;
}

RecordImage bulk_record(std::uint32_t i) {
  static const char* const names[] = {"HAMMER", "wrench", "PLIERS", "SAW", "DRILL", "CHISEL", "LEVEL"};
  RecordImage record = blank_record(bulk_record_length);
  char text[32];
  // The number is i + 1, right-aligned in eight characters: record 0 carries seven spaces and a 1.
  std::snprintf(text, sizeof text, "%8u", i + 1);
  put_text(record, TextField{0, 8}, text);
  // The whole name comes round after 7 * 97 = 679 records: records 0 and 679 are both "HAMMER 0",
  // while record 97 is "LEVEL 0".
  std::snprintf(text, sizeof text, "%s %u", names[i % 7], i % 97);
  put_text(record, TextField{10, 20}, text);
  // A code that does not follow the number's order: 7919 is prime to 100000, so
  // the first 100000 codes are all different.
  std::snprintf(text, sizeof text, "C%05u", (i * 7919u) % 100000u);
  // The letter and five digits fill the key's six characters exactly, and the terminating zero is
  // left out. Record 1 gets C07919, record 13 gets C02947 (102947 modulo 100000).
  put_raw(record, 40, std::string(text, 6));
  put_amount(record, 60, 1.25 * (i % 1000));
  return record;
}

std::string bulk_records(std::uint32_t first, std::uint32_t count) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count) * bulk_record_length);
  for (std::uint32_t i = first; i < first + count; ++i) {
    const RecordImage record = bulk_record(i);
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  return bytes;
}

void create_database(const std::string& dir, const DatabaseLayout& layout) {
  ASSERT_EQ(write_parameter_file(dir + "/ZK$.P", layout), "");
  const ProgramResult created = run_tvdb(dir, {"create"});
  ASSERT_EQ(created.exit_code, 0) << created.output << created.errors;
}

std::vector<std::string> index_entries(const std::string& dir, FileNumber member) {
  std::vector<std::string> entries;
  ScopedChdir inside(dir);
  if (isam_open("ZK$.P") != 0) {
    ADD_FAILURE() << "isam_open " << isam_status << " " << isam_status_file;
    return entries;
  }
  FileControlBlock* block = lookup_file(member);
  // A member that is not in the file table gives length 0, so its entries would show no key bytes.
  const int length = block != nullptr ? block->header_image.key_length : 0;
  std::uint8_t key[80] = {};
  for (RecordOffset offset = index_first_key(member, key); offset != 0; offset = index_next_key(member, key))
    entries.push_back(std::string(reinterpret_cast<const char*>(key), static_cast<std::size_t>(length)) + "|" +
                      std::to_string(offset));
  // Offset 0 ends the loop, and this check tells a normal end of the index from a walk that an
  // error cut short.
  EXPECT_EQ(io_status, 0);
  EXPECT_EQ(isam_close(), 0);
  return entries;
}

ProgramResult load_bulk(const std::string& dir, std::uint32_t first, std::uint32_t count) {
  // The records go into the database directory because tvdb runs there and is given the bare name;
  // the file stays behind and appears in later snapshots.
  write_file_text(dir + "/records.bin", bulk_records(first, count));
  return run_tvdb(dir, {"load", std::to_string(bulk_data), "records.bin"});
}

void delete_bulk_records(const std::string& dir, const std::vector<std::uint32_t>& numbers) {
  ScopedChdir inside(dir);
  ASSERT_EQ(isam_open("ZK$.P"), 0);
  RecordImage buffer(bulk_record_length);
  for (std::uint32_t n : numbers) {
    const RecordImage wanted = bulk_record(n);
    // The number field starts at byte 0, so the computed image serves directly as the search key.
    // The delete that follows names only the data file, so this find is what selects the record.
    ASSERT_EQ(isam_find_record(bulk_number_index, wanted.data(), buffer.data()), 0) << "record " << n;
    ASSERT_EQ(isam_delete_record(bulk_data), 0) << "record " << n;
  }
  ASSERT_EQ(isam_close(), 0);
}

std::vector<std::pair<std::string, Bytes>> directory_snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.emplace_back(entry.path().filename().string(), read_file_bytes(entry.path().string()));
  // Directory iteration has no fixed order; without the sort, two snapshots of the same files
  // could compare unequal.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::pair<std::string, Bytes>> database_files(const std::string& dir) {
  auto files = directory_snapshot(dir);
  std::erase_if(files, [](const auto& file) { return file.first == "tvdb-undo.log"; });
  return files;
}

void copy_directory(const std::string& from, const TempDir& to) {
  for (const auto& [name, bytes] : directory_snapshot(from)) write_file_bytes(to.file(name), bytes);
}

Bytes garbage(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    // The remainder by 0xFF lies in 0 to 254, which keeps 0xFF out. The same seed repeats the same
    // bytes: seed 1 starts with 16838 % 255 = 8.
    byte = static_cast<std::uint8_t>((seed >> 16) % 0xFF);
  }
  return bytes;
}

int environment_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int n = text == nullptr ? 0 : std::atoi(text);
  // An unset variable, text without a leading number, zero and negative values all end in the
  // fallback.
  return n > 0 ? n : fallback;
}

void patch(const std::string& path, std::size_t at, const Bytes& bytes) {
  Bytes file = read_file_bytes(path);
  ASSERT_LE(at + bytes.size(), file.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  write_file_bytes(path, file);
}

Bytes u32(std::uint32_t value) {
  Bytes bytes(4);
  put_u32(bytes.data(), value);
  return bytes;
}

// The first leaf of member 0 of an index file (nodes of 512 bytes from 512).
std::size_t first_leaf(const std::string& path) {
  const Bytes file = read_file_bytes(path);
  // The scan follows file order, so the leaf found is the one at the lowest offset, not
  // necessarily the one with the lowest keys.
  for (std::size_t node = 512; node + 512 <= file.size(); node += 512)
    if (file[node + 12] == 1 && file[node + 13] == 0 && get_i16(&file[node + 8]) > 2) return node;
  ADD_FAILURE() << "no leaf in " << path;
  // No node starts at 0, so this value cannot be mistaken for a leaf.
  return 0;
}
