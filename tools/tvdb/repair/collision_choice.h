// Which record keeps its place in a rebuilt index without duplicates when
// several active records carry the same key. The choice is made before the
// new index is built, with the old index still in place: the record that the
// old index points to for that key is the genuine one (a repair that gave a
// record a number already taken never touches the other record's entry);
// when the old index cannot be read or points to none of them, the lowest
// offset stays. Every record left out is reported with the commands that
// resolve it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/database_model/database_layout.h"
#include "tools/tvdb/check/check_data_space.h"
#include "tools/tvdb/repair/old_index.h"
#include "tools/tvdb/set/raw_file.h"

struct CollisionChoice {
  bool made = false;  // false: the old indexes could not be opened; the build keeps the lowest offsets
  // Per key without duplicates: the offsets left out of it, ascending.
  std::map<FileNumber, std::vector<RecordOffset>> left_out;
  int count = 0;
};

// Opens this data file with its old indexes, read-only, and decides every
// collision. Reports each one on standard output.
CollisionChoice choose_collision_winners(const DatabaseLayout& whole, const DataFileSpec& data,
                                         const SlotMap& map, const RawFile& file, const OldIndex& old);

// Prints one collision: the index, both offsets, the key, why `kept` stays,
// every clue the old index gives (the key each of its entries for either
// offset holds, or that it has none), and the tvdb commands that look at,
// renumber (primary key only) or delete the record left out.
void report_collision(const DataFileSpec& data, const IndexFileSpec& index, FileNumber key,
                      RecordOffset kept, RecordOffset left_out, const std::string& key_shown,
                      const std::string& why_kept, const OldIndex& old);
