/*
 * Decides which record keeps a key when several active records carry the same one in an index that
 * forbids duplicates. Keys are built afresh from the data file, sorted and grouped; in each group
 * the record the old index points to wins, otherwise the first. The losers' offsets are gathered
 * per key number, and each is reported with the commands that resolve it. The old indexes must
 * stay open while the choice runs.
 */
#include "tools/tvdb/collision_choice.h"

#include <algorithm>
#include <cstdio>

#include "file/compare_keys.h"
#include "file/control_block.h"
#include "file/file_table.h"
#include "file/io_status.h"
#include "index/index_engine.h"
#include "isam/isam.h"
#include "isam/key_assembly.h"
#include "tools/tvdb/one_file_layout.h"
#include "tools/tvdb/open_set.h"

namespace {

constexpr std::size_t key_capacity = 68;

struct Built {
  std::uint8_t key[key_capacity];
  RecordOffset offset;
};

void choose_for_key(const DataFileSpec& data, const IndexFileSpec& index, const KeySpec& key,
                    const SlotMap& map, const RawFile& file, CollisionChoice& choice) {
  FileControlBlock* block = lookup_file(key.number);
  // The control block is found by file number, so the set must be open here. A key that allows
  // duplicates has no collision to settle.
  if (block == nullptr || block->header_image.duplicate_flag == 1) return;
  const int length = block->header_image.key_length;
  if (length <= 0 || length > 64) return;
  std::vector<Built> built;
  std::vector<std::uint8_t> record(map.record_length);
  for (RecordOffset offset : map.active) {
    if (!file.read(offset, record.data(), record.size())) continue;
    Built entry{};
    entry.offset = offset;
    if (build_key(key.number, record.data(), entry.key, offset) == 0) continue;  // null key
    built.push_back(entry);
  }
  // Equal keys must become neighbours for the grouping below. The stable sort keeps them in the
  // order of map.active, so the first of a group is the lower offset as long as that list ascends.
  std::stable_sort(built.begin(), built.end(),
                   [&](const Built& a, const Built& b) { return compare_keys(a.key, b.key, block) < 0; });
  std::vector<RecordOffset>& left_out = choice.left_out[key.number];
  // Each pass takes one run of equal keys, from first up to but not including end. With records at
  // 100, 200 and 300 sharing a key and the old index pointing to 200, 100 and 300 are left out and
  // count grows by 2.
  for (std::size_t first = 0; first < built.size();) {
    std::size_t end = first + 1;
    while (end < built.size() && compare_keys(built[first].key, built[end].key, block) == 0) ++end;
    if (end - first > 1) {
      // The old index's entry decides, when it points into the group.
      const RecordOffset held = index_find_equal(key.number, built[first].key);
      // The offset found counts only if the search succeeded and it names a record of this group;
      // an entry pointing elsewhere must not win.
      const bool held_here = io_status == 0 && std::any_of(built.begin() + static_cast<std::ptrdiff_t>(first),
                                                           built.begin() + static_cast<std::ptrdiff_t>(end),
                                                           [&](const Built& b) { return b.offset == held; });
      const RecordOffset kept = held_here ? held : built[first].offset;
      const std::string why = held_here ? "the old index points to " + std::to_string(kept)
                                        : "the old index points to neither; the lower offset stays";
      for (std::size_t i = first; i < end; ++i) {
        if (built[i].offset == kept) continue;
        report_collision(data, index, key.number, kept, built[i].offset,
                         key_text(built[i].key, static_cast<std::size_t>(length)), why);
        left_out.push_back(built[i].offset);
        ++choice.count;
      }
    }
    first = end;
  }
  std::sort(left_out.begin(), left_out.end());
}

}  // namespace

CollisionChoice choose_collision_winners(const DatabaseLayout& whole, const DataFileSpec& data,
                                         const SlotMap& map, const RawFile& file) {
  CollisionChoice choice;
  std::string error;
  if (open_layout(one_file_layout(whole, data, true), error) != 0) {
    std::printf("%s: the old indexes cannot be opened (%s); on a collision the lower offset stays\n",
                data.file_name.c_str(), error.c_str());
    return choice;
  }
  for (const IndexFileSpec& index : data.indexes)
    for (const KeySpec* key : index.keys()) choose_for_key(data, index, *key, map, file, choice);
  isam_close();
  // Reached only when the old indexes could be opened; the early return above does not set it.
  choice.made = true;
  return choice;
}

void report_collision(const DataFileSpec& data, const IndexFileSpec& index, FileNumber key,
                      RecordOffset kept, RecordOffset left_out, const std::string& key_shown,
                      const std::string& why_kept) {
  const std::string file = std::to_string(data.number);
  const std::string at = " @" + std::to_string(left_out);
  std::printf("%s: key %d: records at offsets %u and %u both carry %s; offset %u is left out of the index (%s)\n",
              index.file_name.c_str(), key, kept, left_out, key_shown.c_str(), left_out, why_kept.c_str());
  std::printf("  look at it:    tvdb show %s%s\n", file.c_str(), at.c_str());
  const std::vector<const KeySpec*> keys = data.keys();
  // Only a collision on the data file's first key gets the set-key suggestion.
  if (!keys.empty() && keys[0]->number == key)
    std::printf("  renumber it:   tvdb set-key %s%s NEWKEY\n", file.c_str(), at.c_str());
  std::printf("  or delete it:  tvdb delete %s%s\n", file.c_str(), at.c_str());
}
