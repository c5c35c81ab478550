/*
 * Finds active records that share a key in an index without duplicates and settles which one
 * stays. choose_collision_winners opens the set with the old indexes and runs choose_for_key on
 * each key, which builds the keys from the records, sorts them and asks the old index about each
 * group of equals. The losers' offsets go into the CollisionChoice, and report_collision prints
 * each one. This has to run before the old indexes are replaced, since they are what decides.
 */
#include "tools/tvdb/repair/collision_choice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/one_file_layout.h"
#include "tools/tvdb/set/open_set.h"

namespace {

constexpr std::size_t key_capacity = 68;

// Every active record's key, key_length bytes each, with its offset, and
// the keys' sorted order: compact, as a million records are common.
struct BuiltKeys {
  std::size_t length = 0;
  std::vector<std::uint8_t> keys;
  std::vector<RecordOffset> offsets;
  // Positions in keys and offsets, which run in parallel. Sorting moves only these numbers: with
  // order {2, 0, 1} and length 4, the key of rank 0 starts at byte 8.
  std::vector<std::uint32_t> order;
  const std::uint8_t* key(std::size_t rank) const { return keys.data() + order[rank] * length; }
  RecordOffset offset(std::size_t rank) const { return offsets[order[rank]]; }
};

void choose_for_key(const DataFileSpec& data, const IndexFileSpec& index, const KeySpec& key,
                    const SlotMap& map, const RawFile& file, const OldIndex& old, CollisionChoice& choice) {
  FileHeader header;
  // With duplicates allowed, equal keys are no collision, so such a key gets no left_out list at
  // all.
  if (!inspect_file_header(key.number, header) || header.duplicate_flag == 1) return;
  const int length = header.key_length;
  if (length <= 0 || length > 64) return;
  BuiltKeys built;
  built.length = static_cast<std::size_t>(length);
  built.keys.reserve(map.active.size() * built.length);
  built.offsets.reserve(map.active.size());
  std::vector<std::uint8_t> record(map.record_length);
  std::uint8_t entry[key_capacity];
  for (RecordOffset offset : map.active) {
    // A record that cannot be read or has a null key is in neither vector, so it can neither win
    // nor lose a collision.
    if (!file.read(offset, record.data(), record.size())) continue;
    std::memset(entry, 0, sizeof entry);
    if (build_key(key.number, record.data(), entry, offset) == 0) continue;  // null key
    built.keys.insert(built.keys.end(), entry, entry + length);
    built.offsets.push_back(offset);
  }
  built.order.resize(built.offsets.size());
  std::iota(built.order.begin(), built.order.end(), 0u);
  // Stable, so equal keys stay in the order of map.active; the fallback to the group's first
  // record is the lower offset only while that list ascends.
  std::stable_sort(built.order.begin(), built.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return inspect_compare_keys(key.number, built.keys.data() + a * built.length,
                                built.keys.data() + b * built.length) < 0;
  });
  std::vector<RecordOffset>& left_out = choice.left_out[key.number];
  const std::size_t count = built.order.size();
  // Each pass takes one run of equal keys, first to end: sorted keys 5, 7, 7, 9 give runs of 1, 2
  // and 1, and only the second is a collision.
  for (std::size_t first = 0; first < count;) {
    std::size_t end = first + 1;
    while (end < count && inspect_compare_keys(key.number, built.key(first), built.key(end)) == 0) ++end;
    if (end - first > 1) {
      // The old index's entry decides, when it points into the group.
      std::memcpy(entry, built.key(first), built.length);
      BusyWait wait("rebuild", index.file_name);
      // A result of 0 is asked for again only while the status says busy, and until the wait gives
      // up.
      RecordOffset held = index_find_equal(key.number, entry);
      while (held == 0 && status_is_busy(inspect_io_status()) && wait.again()) held = index_find_equal(key.number, entry);
      bool held_here = false;
      if (inspect_io_status() == 0)
        for (std::size_t i = first; i < end; ++i) held_here |= built.offset(i) == held;
      // For a group at offsets 300 and 700, an old entry of 700 keeps 700 and leaves out 300. An
      // entry of 900 is outside the group, so 300 stays.
      const RecordOffset kept = held_here ? held : built.offset(first);
      const std::string why = held_here ? "the old index points to " + std::to_string(kept)
                                        : "the old index points to neither; the lower offset stays";
      for (std::size_t i = first; i < end; ++i) {
        if (built.offset(i) == kept) continue;
        report_collision(data, index, key.number, kept, built.offset(i),
                         key_text(built.key(i), static_cast<std::size_t>(length)), why, old);
        left_out.push_back(built.offset(i));
        // Counts records, not groups: three records with one key add 2.
        ++choice.count;
      }
    }
    first = end;
  }
  // The offsets were added in key order, but collect_keys looks them up with a binary search,
  // which needs them ascending.
  std::sort(left_out.begin(), left_out.end());
}

}  // namespace

CollisionChoice choose_collision_winners(const DatabaseLayout& whole, const DataFileSpec& data,
                                         const SlotMap& map, const RawFile& file, const OldIndex& old) {
  CollisionChoice choice;
  std::string error;
  if (open_layout_waiting("rebuild", one_file_layout(whole, data, true), error) != 0) {
    std::printf("%s: the old indexes cannot be opened (%s); on a collision the lower offset stays\n",
                data.file_name.c_str(), error.c_str());
    // With made false and no lists, collect_keys meets the collisions itself and keeps the first
    // of each run of equals.
    return choice;
  }
  for (const IndexFileSpec& index : data.indexes)
    for (const KeySpec* key : index.keys()) choose_for_key(data, index, *key, map, file, old, choice);
  static_cast<void>(isam_close());  // only read: a failed close loses nothing
  choice.made = true;
  return choice;
}

void report_collision(const DataFileSpec& data, const IndexFileSpec& index, FileNumber key,
                      RecordOffset kept, RecordOffset left_out, const std::string& key_shown,
                      const std::string& why_kept, const OldIndex& old) {
  const std::string file = std::to_string(data.number);
  // The leading blank separates the arguments: file 3 and offset 1200 give "tvdb show 3 @1200".
  const std::string at = " @" + std::to_string(left_out);
  std::printf("%s: key %d: records at offsets %u and %u both carry %s; offset %u is left out of the index (%s)\n",
              index.file_name.c_str(), key, kept, left_out, key_shown.c_str(), left_out, why_kept.c_str());
  // What the old index held for both records: often the number the record
  // left out had before a faulty repair gave it its twin's.
  for (const RecordOffset offset : {kept, left_out}) {
    bool any = false;
    for (const OldIndex::Entry& entry : old.entries_at(offset)) {
      const OldMemberEntries& member = old.members[entry.member];
      // Entries of the file's other keys can point to the same offset; only those of the colliding
      // key count as clues here.
      if (member.key->number != key) continue;
      std::printf("  old index:     the entry of offset %u holds %s\n", offset,
                  key_text(member.value(entry.entry), member.value_length).c_str());
      any = true;
    }
    if (!any) std::printf("  old index:     no entry of key %d for offset %u\n", key, offset);
  }
  std::printf("  look at it:    tvdb show %s%s\n", file.c_str(), at.c_str());
  const std::vector<const KeySpec*> keys = data.keys();
  if (!keys.empty() && keys[0]->number == key)
    std::printf("  renumber it:   tvdb set-key %s%s NEWKEY\n", file.c_str(), at.c_str());
  std::printf("  or delete it:  tvdb delete %s%s\n", file.c_str(), at.c_str());
}
