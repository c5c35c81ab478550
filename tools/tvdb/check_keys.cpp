#include "tools/tvdb/check_keys.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "isam/isam_examine.h"
#include "tools/tvdb/open_set.h"
#include "tools/tvdb/progress.h"

namespace {

constexpr int key_capacity = 64;

// An index entry whose record does not carry its key, kept until the record
// pass has had the chance to explain it together with the record concerned.
struct OddEntry {
  RecordOffset offset = 0;
  std::vector<std::uint8_t> key;
  std::string why;
  bool explained = false;
};

// A record whose key the index holds for another record, kept until the
// collisions are known: when the other record carries the same key, in an
// index without duplicates, the collision line says it all.
struct ElsewhereEntry {
  RecordOffset offset = 0;
  RecordOffset found = 0;
  std::string where;
  std::string what;
  std::string own_entry;  // the key the record's own entry holds, when it was found
};

struct KeyCheck {
  const KeySpec* layout = nullptr;
  FileNumber data_file = 0;
  const IndexFileSpec* index = nullptr;
  FileHeader header;  // the member's header as the set holds it
  int key_length = 0;
  bool duplicates = false;
  bool usable = false;  // structure sound for searches: entries and records may be compared
  std::vector<OddEntry> odd;
  std::vector<ElsewhereEntry> elsewhere;
  // Without duplicates: every active record's key, key_length bytes each,
  // with its offset, to find two records that carry the same key.
  std::vector<std::uint8_t> built_keys;
  std::vector<RecordOffset> built_offsets;
};

std::string key_place(const KeyCheck& key) { return "key " + std::to_string(key.layout->number); }

// The key for a message; with duplicates the record offset that ends it is
// shown apart from the value.
std::string show_key(const KeyCheck& key, const std::uint8_t* bytes) {
  if (!key.duplicates || key.key_length < 4) return key_text(bytes, static_cast<std::size_t>(key.key_length));
  return key_text(bytes, static_cast<std::size_t>(key.key_length - 4)) + " @" +
         std::to_string(get_u32_be(bytes + key.key_length - 4));
}

// Through the set's own handle of the data file first: the check opens it
// read_only, and such a handle answers a read in any order from memory,
// where a read of its own would be a system call per record. The plain read
// is what is left when the library refuses (a slot the header does not
// count, say).
bool read_record(FileNumber data_file, const RawFile& file, const SlotMap& map, RecordOffset offset,
                 std::vector<std::uint8_t>& record) {
  record.assign(map.record_length, 0);
  return inspect_read_record(data_file, offset, record.data()) || file.read(offset, record.data(), record.size());
}

// Structure first: a damaged tree is not walked through the engine.
void check_structure(KeyCheck& key, CheckReport& report) {
  std::vector<TreeFinding> findings;
  index_check_member(key.layout->number, findings);
  for (const TreeFinding& finding : findings)
    report.add(key.index->file_name,
               key_place(key) + (finding.node_position != 0 ? " node " + std::to_string(finding.node_position) : " header"),
               finding.message);
  // A split not yet entered in the level above leaves every key found by the
  // engine, so the entries are still compared with the records.
  key.usable = true;
  for (const TreeFinding& finding : findings) key.usable = key.usable && finding.searches_unaffected;
}

void check_entries(KeyCheck& key, const SlotMap& map, const RawFile& file, CheckReport& report) {
  std::uint8_t entry[key_capacity + 4] = {};
  std::uint8_t built[key_capacity + 4] = {};
  std::vector<std::uint8_t> record;
  const std::uint32_t expected = key.header.entry_count;
  std::uint64_t walked = 0;
  Progress progress("checking " + key.index->file_name + " " + key_place(key), expected);
  for (RecordOffset offset = index_first_key(key.layout->number, entry); offset != 0;
       offset = index_next_key(key.layout->number, entry)) {
    if (++walked > static_cast<std::uint64_t>(expected) + 1) {
      report.add(key.index->file_name, key_place(key), "the entries do not end after the " +
                                                           std::to_string(expected) + " the header counts");
      return;
    }
    progress.update(walked);
    OddEntry odd;
    odd.offset = offset;
    const long slot = map.slot_of(offset);
    if (slot < 0) {
      odd.why = "not a record slot of the data file";
    } else if (map.released[static_cast<std::size_t>(slot)]) {
      odd.why = "a released slot";
    } else if (!read_record(key.data_file, file, map, offset, record)) {
      odd.why = "a record that cannot be read";
    } else if (build_key(key.layout->number, record.data(), built, offset) == 0) {
      odd.why = "a record whose key here is a null key (not indexed)";
    } else if (inspect_compare_keys(key.layout->number, built, entry) != 0) {
      odd.why = "a record that carries " + show_key(key, built);
    } else {
      continue;
    }
    odd.key.assign(entry, entry + key.key_length);
    key.odd.push_back(std::move(odd));
  }
  if (inspect_io_status() != 0) {
    report.add(key.index->file_name, key_place(key),
               "walking the entries failed after " + std::to_string(walked) + ": " +
                   describe_status(inspect_io_status(), key.layout->number));
  } else if (walked < expected) {
    report.add(key.index->file_name, key_place(key),
               "an entry with record offset 0 ends the walk after " + std::to_string(walked) + " of " +
                   std::to_string(expected) + " entries");
  }
}

void check_record(KeyCheck& key, RecordOffset offset, const std::vector<std::uint8_t>& record,
                  CheckReport& report) {
  std::uint8_t built[key_capacity + 4] = {};
  if (build_key(key.layout->number, record.data(), built, offset) == 0) return;  // null key
  if (!key.duplicates) {
    key.built_keys.insert(key.built_keys.end(), built, built + key.key_length);
    key.built_offsets.push_back(offset);
  }
  const RecordOffset found = index_find_equal(key.layout->number, built);
  if (found == offset) return;
  const std::string where = key_place(key) + " offset " + std::to_string(offset);
  if (found == 0 && inspect_io_status() != 0) {
    report.add(key.index->file_name, where,
               "searching for " + show_key(key, built) + " failed: " + describe_status(inspect_io_status(), key.layout->number));
    return;
  }
  if (found == 0) {
    // An entry that points here with another key is the same fault.
    for (OddEntry& odd : key.odd)
      if (!odd.explained && odd.offset == offset) {
        odd.explained = true;
        report.add(key.index->file_name, where,
                   "the record's key " + show_key(key, built) + " is not in the index; its entry holds " +
                       show_key(key, odd.key.data()));
        return;
      }
    report.add(key.index->file_name, where, "the record's key " + show_key(key, built) + " is not in the index");
    return;
  }
  std::string own_entry;
  for (OddEntry& odd : key.odd) {
    if (odd.explained) continue;
    if (odd.offset == found && inspect_compare_keys(key.layout->number, odd.key.data(), built) == 0) odd.explained = true;
    if (odd.offset == offset && own_entry.empty()) {
      // The record's entry still holds the key it had before it was renumbered.
      odd.explained = true;
      own_entry = show_key(key, odd.key.data());
    }
  }
  key.elsewhere.push_back({offset, found, where,
                           "the record's key " + show_key(key, built) + " is in the index for offset " +
                               std::to_string(found) + " instead" +
                               (own_entry.empty() ? "" : "; its entry holds " + own_entry),
                           own_entry});
}

// Two active records with the same key in an index without duplicates: only
// one of them can be in the index. Each group is reported once, with every
// offset and the one the index holds; a record's "in the index for offset X
// instead" is then part of that line.
void check_collisions(KeyCheck& key, CheckReport& report) {
  const std::size_t length = static_cast<std::size_t>(key.key_length);
  std::vector<std::size_t> order(key.built_offsets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key_at = [&](std::size_t i) { return key.built_keys.data() + i * length; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int c = inspect_compare_keys(key.layout->number, key_at(a), key_at(b));
    return c != 0 ? c < 0 : key.built_offsets[a] < key.built_offsets[b];
  });
  std::vector<std::pair<RecordOffset, RecordOffset>> explained;  // (record, the one the index holds)
  std::map<RecordOffset, const ElsewhereEntry*> elsewhere_of;
  for (const ElsewhereEntry& entry : key.elsewhere) elsewhere_of.emplace(entry.offset, &entry);
  for (std::size_t first = 0; first < order.size();) {
    std::size_t end = first + 1;
    while (end < order.size() && inspect_compare_keys(key.layout->number, key_at(order[first]), key_at(order[end])) == 0) ++end;
    if (end - first > 1) {
      std::string offsets;
      for (std::size_t i = first; i < end; ++i)
        offsets += (i == first ? "" : (i + 1 == end ? " and " : ", ")) + std::to_string(key.built_offsets[order[i]]);
      const RecordOffset held = index_find_equal(key.layout->number, key_at(order[first]));
      std::string what = "records at offsets " + offsets + " all carry " + show_key(key, key_at(order[first])) +
                         ", but the index allows no duplicates";
      if (end - first == 2) what.replace(what.find(" all carry "), 11, " both carry ");
      bool held_here = false;
      for (std::size_t i = first; i < end; ++i) held_here = held_here || key.built_offsets[order[i]] == held;
      if (held_here) {
        what += "; the index holds offset " + std::to_string(held);
        for (std::size_t i = first; i < end; ++i) {
          const RecordOffset offset = key.built_offsets[order[i]];
          explained.emplace_back(offset, held);
          const auto entry = elsewhere_of.find(offset);
          if (entry != elsewhere_of.end() && !entry->second->own_entry.empty())
            what += "; the entry of offset " + std::to_string(offset) + " holds " + entry->second->own_entry;
        }
      }
      report.add(key.index->file_name, key_place(key), what);
    }
    first = end;
  }
  std::sort(explained.begin(), explained.end());
  for (const ElsewhereEntry& entry : key.elsewhere) {
    if (std::binary_search(explained.begin(), explained.end(), std::make_pair(entry.offset, entry.found)))
      continue;
    report.add(key.index->file_name, entry.where, entry.what);
  }
  key.built_keys = {};
  key.built_offsets = {};
}

}  // namespace

void check_data_file_keys(const DataFileSpec& data, const SlotMap& map, const RawFile& file,
                          CheckReport& report) {
  std::vector<KeyCheck> keys;
  for (const IndexFileSpec& index : data.indexes)
    for (const KeySpec* layout : index.keys()) {
      KeyCheck key;
      key.layout = layout;
      key.data_file = data.number;
      key.index = &index;
      if (!inspect_file_header(layout->number, key.header) || key.header.file_type != file_type_index) {
        report.add(index.file_name, "key " + std::to_string(layout->number), "is not an open index member");
        continue;
      }
      key.key_length = key.header.key_length;
      key.duplicates = key.header.duplicate_flag == 1;
      if (key.key_length <= 0 || key.key_length > key_capacity) {
        report.add(index.file_name, key_place(key), "key length " + std::to_string(key.key_length) + " cannot be used");
        continue;
      }
      check_structure(key, report);
      keys.push_back(std::move(key));
    }
  if (!map.usable) return;

  for (KeyCheck& key : keys)
    if (key.usable) check_entries(key, map, file, report);

  std::vector<std::uint8_t> record;
  Progress progress("checking records of " + data.file_name, map.active.size());
  std::uint64_t done = 0;
  for (RecordOffset offset : map.active) {
    progress.update(++done);
    if (!read_record(data.number, file, map, offset, record)) {
      report.add(data.file_name, "offset " + std::to_string(offset), "record cannot be read");
      continue;
    }
    for (KeyCheck& key : keys)
      if (key.usable) check_record(key, offset, record, report);
  }
  progress.finish();

  for (KeyCheck& key : keys)
    if (key.usable) check_collisions(key, report);
  for (const KeyCheck& key : keys)
    for (const OddEntry& odd : key.odd)
      if (!odd.explained)
        report.add(key.index->file_name, key_place(key) + " entry " + show_key(key, odd.key.data()),
                   "points at offset " + std::to_string(odd.offset) + ", " + odd.why);
}
