/*
 * Builds the records, keys, parameter file and empty files of a small test database, and checks
 * its indexes against its data. The check reaches an index by two paths: one walks its entries
 * through the index engine, the other scans the data file slot by slot and assembles the keys its
 * records ought to have. Both yield key bytes with record offsets, so the lists can be compared
 * outright. Record layouts, segment lines and key lengths describe the same bytes and have to
 * change together. The reading functions use global tables and io_status, so the set must be open
 * first.
 */
#include "tests/isam/isam_test_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstring>

#include "file/control_block.h"
#include "file/create_files.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/record_space.h"
#include "file/status_codes.h"
#include "index/index_engine.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"

namespace shop {

namespace {

// Fills the whole field: short text is padded with blanks, longer text is cut at width. An empty
// tag thus becomes four blanks, which the tag index treats as a null key.
void put_text(Bytes& record, int at, int width, const std::string& text) {
  for (int i = 0; i < width; ++i) {
    record[static_cast<std::size_t>(at + i)] =
        i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]) : ' ';
  }
}

// Drops trailing blanks only, undoing the padding of put_text; text that itself ended in blanks
// comes back shorter.
std::string get_text(const std::uint8_t* record, int at, int width) {
  std::string text(reinterpret_cast<const char*>(record + at), static_cast<std::size_t>(width));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

Bytes item_record(const Item& item) {
  Bytes record(item_length, 0);
  // Bytes 16, 17, 22, 23 and 28 to 31 belong to no field and stay zero, so equal items give equal
  // records byte for byte.
  put_text(record, 0, 6, item.code);
  put_text(record, 6, 10, item.name);
  put_text(record, 18, 4, item.tag);
  put_u32(record.data() + 24, item.serial);
  return record;
}

Item item_of(const std::uint8_t* record) {
  Item item;
  item.code = get_text(record, 0, 6);
  item.name = get_text(record, 6, 10);
  item.tag = get_text(record, 18, 4);
  item.serial = get_u32(record + 24);
  return item;
}

Bytes customer_record(std::int32_t number, const std::string& name) {
  Bytes record(customer_length, 0);
  put_i32(record.data(), number);
  put_text(record, 4, 16, name);
  return record;
}

// Segment lines give position, length and mode, matching item_record and customer_record. Key 3
// has length 14 because its 10 name bytes are followed by the 4-byte record offset that keeps
// duplicates apart. The "1 32" of key 4 turns on the null-key test with the blank as its byte.
std::string parameter_text(int mode) {
  const std::string m = std::to_string(mode);
  return "8 5 1 2\n"
         "0 ITEMS.DAT 32 0 " + m + " 4 items item-file\n"
         "  2 ITEMS.IDX 6 10 0 1 0 " + m + " 0 0 1 code\n"
         "    0 6 0\n"
         "  3 14 11 1 0 0 1 name\n"
         "    6 10 2\n"
         "  4 ITEMTAG.IDX 4 12 0 0 0 " + m + " 1 32 1 tag\n"
         "    18 4 0\n"
         "  5 ITEMSER.IDX 4 13 0 0 0 " + m + " 0 0 1 serial\n"
         "    24 4 3\n"
         "1 CUSTS.DAT 20 0 " + m + " 1 customers customer-file\n"
         "  6 CUSTS.IDX 4 14 0 0 0 " + m + " 0 0 1 number\n"
         "    0 4 8\n";
}

void create_files(const std::string& dir, int mode, std::uint16_t node_length) {
  const auto file_mode = static_cast<std::uint16_t>(mode);
  auto data = [&](const char* name, std::uint16_t length) {
    DataFileGeometry geometry;
    geometry.record_length = length;
    geometry.extension_size = 0;
    geometry.file_mode = file_mode;
    std::string error = create_data_file(dir + "/" + name, geometry, true);
    if (!error.empty()) throw std::runtime_error(error);
  };
  auto index = [&](const char* name, std::vector<IndexMemberGeometry> members) {
    IndexFileGeometry geometry;
    geometry.node_length = node_length;
    geometry.extension_size = 0;
    geometry.file_mode = file_mode;
    geometry.members = std::move(members);
    std::string error = create_index_file(dir + "/" + name, geometry, true);
    if (!error.empty()) throw std::runtime_error(error);
  };
  data("ITEMS.DAT", item_length);
  data("CUSTS.DAT", customer_length);
  // The members stand in the order of the parameter text, with the same lengths: 6 for the code,
  // 10 + 4 for the name. The closing 1 goes with the member that admits duplicates.
  index("ITEMS.IDX", {{6, 0, 0}, {14, 0, 1}});
  index("ITEMTAG.IDX", {{4, 0, 0}});
  index("ITEMSER.IDX", {{4, 0, 0}});
  index("CUSTS.IDX", {{4, 0, 0}});
  write_file_text(dir + "/ZK$.P", parameter_text(mode));
}

}  // namespace shop

// Cuts and pads just as put_text does for the code field, and keeps the case of letters, because
// the code segment has mode 0 and copies bytes as they are.
Bytes code_key(const std::string& code) {
  Bytes key(6, ' ');
  for (std::size_t i = 0; i < code.size() && i < 6; ++i) key[i] = static_cast<std::uint8_t>(code[i]);
  return key;
}

// Zero padding makes byte order follow numeric order: "000009" sorts before "000010". Keep i at or
// below 999999: 1000000 gives seven digits, which a 6-byte field cuts to "100000", the code of
// another item.
std::string code_of(std::uint32_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "%06u", i);
  return text;
}

bool busy(std::int16_t rc) { return rc == status::node_locked || rc == status::record_locked; }

std::uint32_t entry_count(FileNumber file) {
  FileControlBlock* block = lookup_file(file);
  // A failed read marks the test as failed without stopping it; the count returned is then
  // whatever the image holds.
  EXPECT_EQ(file_read_header(block), 0);
  return block->header_image.entry_count;
}

std::vector<StoredKey> index_entries(FileNumber key, bool& ok) {
  std::vector<StoredKey> entries;
  ok = false;
  FileControlBlock* block = lookup_file(key);
  if (block == nullptr) return entries;
  const int length = block->header_image.key_length;
  std::uint8_t out[key_buffer_size] = {};
  RecordOffset offset = index_first_key(key, out);
  while (offset != 0) {
    entries.push_back({Bytes(out, out + length), offset});
    // Bounds the walk, so that links running in a circle end with ok false instead of a test that
    // never finishes.
    if (entries.size() > 1000000) return entries;
    offset = index_next_key(key, out);
  }
  // Offset 0 ends the loop after the last key and on an error alike; io_status tells the two
  // apart. An empty index gives an empty list with ok true.
  ok = io_status == 0;
  return entries;
}

std::vector<RecordOffset> active_offsets(FileNumber data_file, bool& ok) {
  std::vector<RecordOffset> offsets;
  ok = false;
  FileControlBlock* block = lookup_file(data_file);
  if (block == nullptr || file_read_header(block) != 0) return offsets;
  const std::uint32_t length = block->header_image.record_length;
  // The first byte decides, as in a physical walk. A slot that was handed out
  // but never written (a new-record call that failed after writing the
  // header) lies past the end of the file; like the walk, stop there.
  for (std::int64_t offset = first_record_position(block->header_image.record_length);
       offset + length - 1 <= block->header_image.last_used_byte; offset += length) {
    std::uint8_t first = 0;
    if (file_io(Transfer::read, block, static_cast<RecordOffset>(offset), &first, 1) != 0) break;
    if (first != 0xFF) offsets.push_back(static_cast<RecordOffset>(offset));
  }
  ok = true;
  return offsets;
}

std::vector<StoredKey> expected_entries(FileNumber key, bool& ok) {
  std::vector<StoredKey> entries;
  const FileNumber data_file = key_owner[key];
  std::vector<RecordOffset> offsets = active_offsets(data_file, ok);
  if (!ok) return entries;
  FileControlBlock* data_block = lookup_file(data_file);
  FileControlBlock* key_block = lookup_file(key);
  const int length = key_block->header_image.key_length;
  Bytes record(data_block->header_image.record_length);
  for (RecordOffset offset : offsets) {
    if (data_read_record(data_file, offset, record.data()) != 0) {
      ok = false;
      return entries;
    }
    std::uint8_t built[key_buffer_size] = {};
    // The offset is passed because a key with duplicates ends in it. A result of 0 means a null
    // key, such as a blank tag, which must have no entry in the index.
    if (build_key(key, record.data(), built, offset) == 0) continue;
    entries.push_back({Bytes(built, built + length), offset});
  }
  // Records arrive in physical order but the index is walked in key order; sorting makes the lists
  // comparable.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string data_and_indexes_disagree(FileNumber data_file) {
  std::string differences;
  for (int i = 0; i < max_keys_per_file && key_list[data_file][i] != -1; ++i) {
    const FileNumber key = key_list[data_file][i];
    bool walked = false;
    bool read = false;
    std::vector<StoredKey> actual = index_entries(key, walked);
    std::vector<StoredKey> expected = expected_entries(key, read);
    if (!walked || !read) {
      differences += "key " + std::to_string(key) + ": walk failed; ";
      continue;
    }
    std::vector<StoredKey> sorted = actual;
    std::sort(sorted.begin(), sorted.end());
    // Comparing the walk with its own sorted copy finds wrong order. The content check then uses
    // the sorted copy, so wrong order alone is not reported as wrong content too.
    if (sorted != actual) differences += "key " + std::to_string(key) + ": out of order; ";
    if (sorted != expected) {
      // The counts may be equal although the lists differ, for example when one entry points at
      // the wrong record.
      differences += "key " + std::to_string(key) + ": " + std::to_string(actual.size()) +
                     " entries, records give " + std::to_string(expected.size()) + "; ";
    }
  }
  return differences;
}
