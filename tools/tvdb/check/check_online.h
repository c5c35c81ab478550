// tvdb check --online: the checks of tvdb check, made while registers go on
// selling. What a walk beside them finds wrong is of two sorts. A node that
// fails its own format, a cycle of links, keys out of order inside a node: no
// register's change leaves those, and they are reported at once. A node that
// split or a count that moved between two reads, an entry whose record is
// being rewritten, a record whose key is not in its index yet: a change can
// give those, so each is looked at again, after the walk, under the lock that
// holds such changes off (the header lock, the record lock), and reported
// only if it is still there; the others are counted as changed while
// checking. What could not be looked at again (a lock that stayed busy) makes
// the answer "not sure".
#pragma once

#include <cstdint>
#include <string>

#include "tools/database_model/database_layout.h"
#include "tools/tvdb/check/check_data_space.h"
#include "tools/tvdb/check/check_report.h"

struct OnlineTally {
  std::uint64_t changed = 0;    // findings gone when looked at again
  std::uint64_t unsettled = 0;  // findings that could not be looked at again
};

// The tree of key `key` (an open member of the set opened beside others),
// with findings under `file` and `place`. true when its structure lets the
// entries be compared with the records.
bool check_tree_online(FileNumber key, const std::string& file, const std::string& place, CheckReport& report,
                       OnlineTally& tally);

// Every entry of each usable key of `data` against the record it points at,
// and every active record of `map` against its keys, re-verified under the
// record lock.
void check_keys_online(const DataFileSpec& data, const SlotMap& map, const std::vector<FileNumber>& usable_keys,
                       CheckReport& report, OnlineTally& tally);

// The whole check of the database the layout describes: exit code.
int check_online(const std::string& parameter_file, const DatabaseLayout& layout, bool every_line);
