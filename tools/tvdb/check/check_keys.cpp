#include "tools/tvdb/check/check_keys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "isam/isam_examine.h"
#include "tools/tvdb/progress.h"
#include "tools/tvdb/set/open_set.h"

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
  // Every active record's key, key_length bytes each, by the record's place
  // in map.active, built once in physical order; with a flag per record.
  std::vector<std::uint8_t> kept;
  std::vector<std::uint8_t> flags;  // kept_key, entry_holds_key
  // The entries walk ended cleanly with every entry above the one before:
  // an exact search finds a key the walk met, and at the entry the walk met
  // it, so a record whose entry holds its key needs no search of its own.
  bool walk_answers_finds = false;
};

constexpr std::uint8_t kept_key = 1;         // the record's key here is not a null key
constexpr std::uint8_t entry_holds_key = 2;  // an entry pointing at the record holds its key

// The records of the data file as the physical pass found them: which could
// be read, and each slot's place in map.active.
struct RecordPlaces {
  std::vector<std::uint8_t> readable;  // by place in map.active
  std::vector<std::uint32_t> place_of_slot;  // meaningful for slots not released
};

// The place in map.active of the record at offset, or -1 when the offset is
// no slot or a released one.
long active_place(const SlotMap& map, const RecordPlaces& places, RecordOffset offset) {
  const long slot = map.slot_of(offset);
  if (slot < 0 || map.released[static_cast<std::size_t>(slot)]) return -1;
  return places.place_of_slot[static_cast<std::size_t>(slot)];
}

const std::uint8_t* kept_at(const KeyCheck& key, std::size_t place) {
  return key.kept.data() + place * static_cast<std::size_t>(key.key_length);
}

// For tests: every record is looked up with the engine's search, as if no
// entries walk could answer for it, so that both ways can be compared.
bool engine_finds_only() {
  static const bool set = std::getenv("TVDB_TEST_CHECK_ENGINE_FINDS") != nullptr;
  return set;
}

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

// One entry as the walk met it.
struct WalkedEntry {
  RecordOffset offset = 0;
  std::uint8_t key[key_capacity + 4] = {};
};

// The entry against the key kept for the record it points at: either the
// record is marked as the one its entry holds, or the entry is kept as odd
// with the reason. Keys compare equal exactly when their bytes are the same,
// under either key type that the structure check lets through, so memcmp
// tells them apart.
void judge_entry(KeyCheck& key, const SlotMap& map, const RecordPlaces& places, const WalkedEntry& entry) {
  OddEntry odd;
  odd.offset = entry.offset;
  const long slot = map.slot_of(entry.offset);
  if (slot < 0) {
    odd.why = "not a record slot of the data file";
  } else if (map.released[static_cast<std::size_t>(slot)]) {
    odd.why = "a released slot";
  } else {
    const std::uint32_t place = places.place_of_slot[static_cast<std::size_t>(slot)];
    if (!places.readable[place]) {
      odd.why = "a record that cannot be read";
    } else if ((key.flags[place] & kept_key) == 0) {
      odd.why = "a record whose key here is a null key (not indexed)";
    } else if (std::memcmp(kept_at(key, place), entry.key, static_cast<std::size_t>(key.key_length)) != 0) {
      odd.why = "a record that carries " + show_key(key, kept_at(key, place));
    } else {
      key.flags[place] |= entry_holds_key;
      return;
    }
  }
  odd.key.assign(entry.key, entry.key + key.key_length);
  key.odd.push_back(std::move(odd));
}

// Entries in key order point at records all over the data file, so each
// one's kept key is a cache miss. They are judged a batch at a time, with the
// kept keys of the whole batch asked for first, so that the misses overlap.
void judge_batch(KeyCheck& key, const SlotMap& map, const RecordPlaces& places, std::vector<WalkedEntry>& batch) {
  for (const WalkedEntry& entry : batch) {
    const long place = active_place(map, places, entry.offset);
    if (place < 0) continue;
    __builtin_prefetch(kept_at(key, static_cast<std::size_t>(place)));
    __builtin_prefetch(&key.flags[static_cast<std::size_t>(place)]);
  }
  for (const WalkedEntry& entry : batch) judge_entry(key, map, places, entry);
  batch.clear();
}

void check_entries(KeyCheck& key, const SlotMap& map, const RecordPlaces& places, CheckReport& report) {
  constexpr std::size_t batch_size = 64;
  std::vector<WalkedEntry> batch(1);
  batch.reserve(batch_size);
  std::uint8_t previous[key_capacity + 4] = {};
  const std::uint32_t expected = key.header.entry_count;
  std::uint64_t walked = 0;
  bool ascending = true;
  Progress progress("checking " + key.index->file_name + " " + key_place(key), expected);
  for (RecordOffset offset = index_first_key(key.layout->number, batch.back().key); offset != 0;
       offset = index_next_key(key.layout->number, batch.back().key)) {
    if (++walked > static_cast<std::uint64_t>(expected) + 1) {
      batch.pop_back();
      judge_batch(key, map, places, batch);
      report.add(key.index->file_name, key_place(key), "the entries do not end after the " +
                                                           std::to_string(expected) + " the header counts");
      return;
    }
    progress.update(walked);
    WalkedEntry& entry = batch.back();
    entry.offset = offset;
    if (walked > 1 && inspect_compare_keys(key.layout->number, previous, entry.key) >= 0) ascending = false;
    std::memcpy(previous, entry.key, static_cast<std::size_t>(key.key_length));
    if (batch.size() == batch_size) judge_batch(key, map, places, batch);
    batch.emplace_back();  // the next entry is read into it
  }
  batch.pop_back();
  judge_batch(key, map, places, batch);
  if (inspect_io_status() != 0) {
    report.add(key.index->file_name, key_place(key),
               "walking the entries failed after " + std::to_string(walked) + ": " +
                   describe_status(inspect_io_status(), key.layout->number));
  } else if (walked < expected) {
    report.add(key.index->file_name, key_place(key),
               "an entry with record offset 0 ends the walk after " + std::to_string(walked) + " of " +
                   std::to_string(expected) + " entries");
  } else {
    key.walk_answers_finds = ascending && !engine_finds_only();
  }
}

// The engine's exact search, from a buffer of the size its keys may have.
RecordOffset find_equal(const KeyCheck& key, const std::uint8_t* bytes) {
  std::uint8_t target[key_capacity + 4] = {};
  std::memcpy(target, bytes, static_cast<std::size_t>(key.key_length));
  return index_find_equal(key.layout->number, target);
}

void check_record(KeyCheck& key, std::size_t place, RecordOffset offset, CheckReport& report) {
  if ((key.flags[place] & kept_key) == 0) return;  // null key
  const std::uint8_t* built = kept_at(key, place);
  if (key.walk_answers_finds && (key.flags[place] & entry_holds_key) != 0) return;
  const RecordOffset found = find_equal(key, built);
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
//
// When the entries walk answers searches, the records whose entry holds
// their key carry keys that differ from each other (their entries do), so
// every group has at least one other record: only those others are sorted,
// and the group's one record with an entry of its own, if any, is the one
// the index holds for that key.
void check_collisions(KeyCheck& key, const SlotMap& map, const RecordPlaces& places, CheckReport& report) {
  const auto key_at = [&](std::size_t place) { return kept_at(key, place); };
  const auto answered = [&](std::size_t place) {
    return key.walk_answers_finds && (key.flags[place] & entry_holds_key) != 0;
  };
  std::vector<std::uint32_t> order;
  if (!key.duplicates)
    for (std::size_t place = 0; place < key.flags.size(); ++place)
      if ((key.flags[place] & kept_key) != 0 && !answered(place)) order.push_back(static_cast<std::uint32_t>(place));
  // Places ascend with the offsets, so equal keys stay in offset order.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return inspect_compare_keys(key.layout->number, key_at(a), key_at(b)) < 0;
  });
  std::vector<std::pair<RecordOffset, RecordOffset>> explained;  // (record, the one the index holds)
  std::map<RecordOffset, const ElsewhereEntry*> elsewhere_of;
  for (const ElsewhereEntry& entry : key.elsewhere) elsewhere_of.emplace(entry.offset, &entry);
  for (std::size_t first = 0; first < order.size();) {
    std::size_t end = first + 1;
    while (end < order.size() && inspect_compare_keys(key.layout->number, key_at(order[first]), key_at(order[end])) == 0) ++end;
    const std::uint8_t* carried = key_at(order[first]);
    std::vector<RecordOffset> group;
    for (std::size_t i = first; i < end; ++i) group.push_back(map.active[order[i]]);
    first = end;
    const RecordOffset held = (group.size() > 1 || key.walk_answers_finds) ? find_equal(key, carried) : 0;
    if (key.walk_answers_finds && held != 0) {
      const long place = active_place(map, places, held);
      if (place >= 0 && answered(static_cast<std::size_t>(place)) &&
          inspect_compare_keys(key.layout->number, key_at(static_cast<std::size_t>(place)), carried) == 0)
        group.insert(std::upper_bound(group.begin(), group.end(), held), held);
    }
    if (group.size() > 1) {
      std::string offsets;
      for (std::size_t i = 0; i < group.size(); ++i)
        offsets += (i == 0 ? "" : (i + 1 == group.size() ? " and " : ", ")) + std::to_string(group[i]);
      std::string what = "records at offsets " + offsets + " all carry " + show_key(key, carried) +
                         ", but the index allows no duplicates";
      if (group.size() == 2) what.replace(what.find(" all carry "), 11, " both carry ");
      bool held_here = false;
      for (const RecordOffset offset : group) held_here = held_here || offset == held;
      if (held_here) {
        what += "; the index holds offset " + std::to_string(held);
        for (const RecordOffset offset : group) {
          explained.emplace_back(offset, held);
          const auto entry = elsewhere_of.find(offset);
          if (entry != elsewhere_of.end() && !entry->second->own_entry.empty())
            what += "; the entry of offset " + std::to_string(offset) + " holds " + entry->second->own_entry;
        }
      }
      report.add(key.index->file_name, key_place(key), what);
    }
  }
  std::sort(explained.begin(), explained.end());
  for (const ElsewhereEntry& entry : key.elsewhere) {
    if (std::binary_search(explained.begin(), explained.end(), std::make_pair(entry.offset, entry.found)))
      continue;
    report.add(key.index->file_name, entry.where, entry.what);
  }
  key.kept = {};
  key.flags = {};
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

  // Every record is read once, in physical order, and its keys kept: the
  // entries walk then compares each entry with the key kept for its record
  // instead of reading records in key order, each from another place.
  RecordPlaces places;
  places.readable.assign(map.active.size(), 0);
  places.place_of_slot.assign(map.slot_count, 0);
  for (KeyCheck& key : keys)
    if (key.usable) {
      key.kept.assign(map.active.size() * static_cast<std::size_t>(key.key_length), 0);
      key.flags.assign(map.active.size(), 0);
    }
  {
    std::vector<std::uint8_t> record;
    std::uint8_t built[key_capacity + 4] = {};
    Progress progress("reading records of " + data.file_name, map.active.size());
    for (std::size_t place = 0; place < map.active.size(); ++place) {
      progress.update(place + 1);
      const RecordOffset offset = map.active[place];
      places.place_of_slot[static_cast<std::size_t>(map.slot_of(offset))] = static_cast<std::uint32_t>(place);
      if (!read_record(data.number, file, map, offset, record)) continue;
      places.readable[place] = 1;
      for (KeyCheck& key : keys) {
        if (!key.usable || build_key(key.layout->number, record.data(), built, offset) == 0) continue;
        std::memcpy(key.kept.data() + place * static_cast<std::size_t>(key.key_length), built,
                    static_cast<std::size_t>(key.key_length));
        key.flags[place] = kept_key;
      }
    }
  }

  for (KeyCheck& key : keys)
    if (key.usable) check_entries(key, map, places, report);

  {
    Progress progress("checking records of " + data.file_name, map.active.size());
    for (std::size_t place = 0; place < map.active.size(); ++place) {
      progress.update(place + 1);
      if (!places.readable[place]) {
        report.add(data.file_name, "offset " + std::to_string(map.active[place]), "record cannot be read");
        continue;
      }
      for (KeyCheck& key : keys)
        if (key.usable) check_record(key, place, map.active[place], report);
    }
    progress.finish();
  }

  for (KeyCheck& key : keys)
    if (key.usable) check_collisions(key, map, places, report);
  for (const KeyCheck& key : keys)
    for (const OddEntry& odd : key.odd)
      if (!odd.explained)
        report.add(key.index->file_name, key_place(key) + " entry " + show_key(key, odd.key.data()),
                   "points at offset " + std::to_string(odd.offset) + ", " + odd.why);
}
