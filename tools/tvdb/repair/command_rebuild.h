// What command_rebuild.cpp offers besides the command itself: rebuilding the
// indexes of one data file from its active records, and the end of a run,
// shared by tvdb rebuild and tvdb repair.
#pragma once

#include <cstddef>
#include <map>

#include "tools/database_model/database_layout.h"

// What the data files of one run left for the technician.
struct RunTotals {
  int collisions = 0;                          // records left out of an index without duplicates
  std::map<FileNumber, std::size_t> lost;      // lines of each file's loss list
  std::size_t lost_count() const {
    std::size_t total = 0;
    for (const auto& [file, count] : lost) total += count;
    return total;
  }
};

// Rebuilds every index file of one data file. Before an old index is
// replaced, the records it names that are not active and whole are listed
// (loss_list.h) and it is kept as NAME.bak. exit_ok, or exit_failed with the
// reason printed; records left out on a collision are counted in `totals`
// (and reported with what the old index held for them and the commands that
// resolve them). `resumed`: a cut-off run's lists are being completed.
int rebuild_data_file(const DatabaseLayout& whole, const DataFileSpec& data, RunTotals& totals, bool resumed);

// Ends a run of repair or rebuild over `files`: with no failure and no
// collision left, the loss lists' markers go; prints the closing line and
// returns the exit code (0 done, 1 failed or collisions left, 4 records lost).
int end_run(const char* command, const std::vector<FileNumber>& files, int failed, const RunTotals& totals);
