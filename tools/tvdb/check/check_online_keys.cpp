// Entries against records for tvdb check --online. A walk of the entries and
// a pass over the records run beside the registers; each record is read
// whole (read_steady_record). An entry whose record does not carry its key,
// or a record whose key is not found at it, may be a rewrite, add or delete
// in the middle of its steps. Registers in lock mode 2 make every change of a
// record and of its keys under the record's lock; those in lock mode 0 take
// none. So each suspect is looked at again with that lock held, and then a
// few times more over most of a second, and reported only when the record
// and the index still disagree, the same way over the same record bytes, at
// every look.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "file/slot_format.h"
#include "isam/isam_examine.h"
#include "isam/isam_examine_online.h"
#include "tools/tvdb/check/check_online.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/tvdb/set/reading_beside.h"

namespace {

constexpr int key_capacity = 64;
// The pauses before the second and later looks at a disagreement.
constexpr std::chrono::milliseconds between_looks[] = {std::chrono::milliseconds(40), std::chrono::milliseconds(200),
                                                       std::chrono::milliseconds(600)};

struct OnlineKey {
  FileNumber number = 0;
  std::string file;
  int key_length = 0;
  bool duplicates = false;
};

struct Suspect {
  RecordOffset offset = 0;
  std::vector<std::uint8_t> key;  // an entry's key; empty for a record
};

std::string key_place(const OnlineKey& key) { return "key " + std::to_string(key.number); }

std::string show_key(const OnlineKey& key, const std::uint8_t* bytes) {
  if (!key.duplicates || key.key_length < 4) return key_text(bytes, static_cast<std::size_t>(key.key_length));
  return key_text(bytes, static_cast<std::size_t>(key.key_length - 4)) + " @" +
         std::to_string(get_u32_be(bytes + key.key_length - 4));
}

RecordOffset find_equal(const OnlineKey& key, const std::uint8_t* bytes) {
  std::uint8_t target[key_capacity + 4] = {};
  std::memcpy(target, bytes, static_cast<std::size_t>(key.key_length));
  return index_find_equal(key.number, target);
}

// The record's key, or empty for a released slot or a null key.
std::vector<std::uint8_t> key_of(const OnlineKey& key, const std::vector<std::uint8_t>& record, RecordOffset offset) {
  if (record.empty() || record[0] == released_mark) return {};
  std::uint8_t built[key_capacity + 4] = {};
  if (build_key(key.number, record.data(), built, offset) == 0) return {};
  return {built, built + key.key_length};
}

class KeysOnline {
 public:
  KeysOnline(const DataFileSpec& data, const SlotMap& map, CheckReport& report, OnlineTally& tally)
      : data_(data), map_(map), report_(report), tally_(tally), record_(map.record_length) {}

  void check(const OnlineKey& key);

 private:
  bool read_beside(RecordOffset offset) {
    return read_steady_record(data_.number, offset, record_).outcome == RecordRead::read;
  }
  void walk_entries(const OnlineKey& key, std::vector<Suspect>& suspects);
  void pass_records(const OnlineKey& key, std::vector<Suspect>& suspects);
  enum class Verdict { agrees, disagrees, unsettled };
  struct Look {
    Verdict verdict = Verdict::unsettled;
    bool readable = false;
    std::vector<std::uint8_t> record;   // as read under its lock
    std::vector<std::uint8_t> carried;  // its key, empty for none
    RecordOffset found = 0;             // where the index finds that key
  };
  Look look_again(const OnlineKey& key, const Suspect& suspect);
  void report(const OnlineKey& key, const Suspect& suspect, const Look& look);
  void settle(const OnlineKey& key, const std::vector<Suspect>& suspects);
  bool is_slot(RecordOffset offset) const {
    return offset >= map_.first_slot && (offset - map_.first_slot) % map_.record_length == 0;
  }

  const DataFileSpec& data_;
  const SlotMap& map_;
  CheckReport& report_;
  OnlineTally& tally_;
  std::vector<std::uint8_t> record_;
};

void KeysOnline::walk_entries(const OnlineKey& key, std::vector<Suspect>& suspects) {
  FileHeader header;
  if (inspect_header_locked(key.number, header) != 0) {
    ++tally_.unsettled;
    return;
  }
  // Registers add entries while we walk; a walk far longer than the count
  // is a loop, not growth.
  const std::uint64_t limit = 4 * static_cast<std::uint64_t>(header.entry_count) + 10000;
  std::uint8_t entry[key_capacity + 4] = {};
  std::uint64_t walked = 0;
  for (RecordOffset offset = index_first_key(key.number, entry); offset != 0;
       offset = index_next_key(key.number, entry)) {
    if (++walked > limit) {
      report_.add(key.file, key_place(key), "the entries do not end after " + std::to_string(limit) +
                                                " steps, though the header counts " +
                                                std::to_string(header.entry_count));
      return;
    }
    if (!is_slot(offset)) {
      // Registers only ever enter the offsets of record slots.
      report_.add(key.file, key_place(key) + " entry " + show_key(key, entry),
                  "points at offset " + std::to_string(offset) + ", not a record slot of the data file");
      continue;
    }
    const std::vector<std::uint8_t> carried = read_beside(offset) ? key_of(key, record_, offset) : std::vector<std::uint8_t>{};
    if (carried.size() == static_cast<std::size_t>(key.key_length) &&
        std::memcmp(carried.data(), entry, carried.size()) == 0)
      continue;
    suspects.push_back({offset, {entry, entry + key.key_length}});
  }
  // A walk that a busy node or a move ended early leaves entries unseen.
  if (inspect_io_status() != 0) ++tally_.unsettled;
}

void KeysOnline::pass_records(const OnlineKey& key, std::vector<Suspect>& suspects) {
  for (const RecordOffset offset : map_.active) {
    if (!read_beside(offset)) {
      suspects.push_back({offset, {}});
      continue;
    }
    const std::vector<std::uint8_t> carried = key_of(key, record_, offset);
    if (carried.empty()) continue;  // deleted since the scan, or a null key
    if (find_equal(key, carried.data()) != offset) suspects.push_back({offset, {}});
  }
}

KeysOnline::Look KeysOnline::look_again(const OnlineKey& key, const Suspect& suspect) {
  const RecordOffset offset = suspect.offset;
  Look look;
  BusyWait wait(reading_patience);
  std::int16_t held;
  while ((held = inspect_hold_record(data_.number, offset)) != 0 && wait.again_if_held_elsewhere(held)) {
  }
  if (held != 0) {
    look.verdict = Verdict::unsettled;
    return look;
  }
  look.readable = inspect_read_held_record(data_.number, offset, record_.data()) == 0;
  if (look.readable) look.record = record_;
  look.carried = look.readable ? key_of(key, record_, offset) : std::vector<std::uint8_t>{};
  look.found = look.carried.empty() ? 0 : find_equal(key, look.carried.data());
  const RecordOffset entry_found = suspect.key.empty() ? 0 : find_equal(key, suspect.key.data());
  const bool search_failed = inspect_io_status() != 0;
  // Gives back the lock before anything is decided; a lock that would not go
  // back is met by the next register that asks for it.
  static_cast<void>(inspect_release_record(data_.number, offset));
  if (search_failed) {
    look.verdict = Verdict::unsettled;
  } else if (!suspect.key.empty()) {
    const bool carries = look.carried == suspect.key;
    look.verdict = carries || entry_found != offset ? Verdict::agrees : Verdict::disagrees;
  } else if (look.readable && (look.carried.empty() || look.found == offset)) {
    look.verdict = Verdict::agrees;
  } else {
    look.verdict = Verdict::disagrees;
  }
  return look;
}

void KeysOnline::report(const OnlineKey& key, const Suspect& suspect, const Look& look) {
  const RecordOffset offset = suspect.offset;
  if (!suspect.key.empty()) {
    std::string why;
    if (!look.readable) why = "a record that cannot be read";
    else if (look.record[0] == released_mark) why = "a released slot";
    else if (look.carried.empty()) why = "a record whose key here is a null key (not indexed)";
    else why = "a record that carries " + show_key(key, look.carried.data());
    report_.add(key.file, key_place(key) + " entry " + show_key(key, suspect.key.data()),
                "points at offset " + std::to_string(offset) + ", " + why);
    return;
  }
  if (!look.readable) {
    report_.add(data_.file_name, "offset " + std::to_string(offset), "record cannot be read");
    return;
  }
  const std::string where = key_place(key) + " offset " + std::to_string(offset);
  if (look.found == 0)
    report_.add(key.file, where, "the record's key " + show_key(key, look.carried.data()) + " is not in the index");
  else
    report_.add(key.file, where,
                "the record's key " + show_key(key, look.carried.data()) + " is in the index for offset " +
                    std::to_string(look.found) + " instead");
}

void KeysOnline::settle(const OnlineKey& key, const std::vector<Suspect>& suspects) {
  struct Pending {
    const Suspect* suspect;
    Look first;
    Look last;
  };
  std::vector<Pending> pending;
  for (const Suspect& suspect : suspects) {
    Look look = look_again(key, suspect);
    if (look.verdict == Verdict::agrees) ++tally_.changed;
    else if (look.verdict == Verdict::unsettled) ++tally_.unsettled;
    else pending.push_back({&suspect, look, look});
  }
  // A register in lock mode 0 changes a record's keys and then the record
  // with no record lock at all, so one look under the lock proves nothing
  // about it. Its steps follow each other within moments: what is still the
  // same disagreement over the same record bytes after a few looks spread
  // over most of a second is no change in the middle of its steps. Each
  // round looks at every suspect left, so the wait does not grow with them.
  for (const auto pause : between_looks) {
    if (pending.empty()) break;
    std::this_thread::sleep_for(pause);
    std::vector<Pending> left;
    for (Pending& item : pending) {
      Look look = look_again(key, *item.suspect);
      if (look.verdict == Verdict::unsettled) {
        ++tally_.unsettled;
      } else if (look.verdict == Verdict::agrees || look.record != item.first.record ||
                 look.readable != item.first.readable) {
        ++tally_.changed;
      } else {
        item.last = std::move(look);
        left.push_back(std::move(item));
      }
    }
    pending = std::move(left);
  }
  for (const Pending& item : pending) report(key, *item.suspect, item.last);
}

void KeysOnline::check(const OnlineKey& key) {
  std::vector<Suspect> suspects;
  walk_entries(key, suspects);
  pass_records(key, suspects);
  settle(key, suspects);
}

}  // namespace

void check_keys_online(const DataFileSpec& data, const SlotMap& map, const std::vector<FileNumber>& usable_keys,
                       CheckReport& report, OnlineTally& tally) {
  if (!map.usable || map.record_length == 0) return;
  KeysOnline keys(data, map, report, tally);
  for (const IndexFileSpec& index : data.indexes)
    for (const KeySpec* layout : index.keys()) {
      bool usable = false;
      for (const FileNumber number : usable_keys) usable = usable || number == layout->number;
      FileHeader header;
      if (!usable || !inspect_file_header(layout->number, header)) continue;
      OnlineKey key{layout->number, index.file_name, header.key_length, header.duplicate_flag == 1};
      if (key.key_length <= 0 || key.key_length > key_capacity) continue;
      keys.check(key);
    }
}
