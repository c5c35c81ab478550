/*
 * Adds one finding per leftover rebuild file, then one per data file whose loss lists are pending,
 * to the report it is given.
 */
#include "tools/tvdb/check/unfinished_work.h"

#include <string>

#include "tools/tvdb/repair/leftover_files.h"
#include "tools/tvdb/repair/loss_list.h"

void report_unfinished_work(const DatabaseLayout& layout, CheckReport& report) {
  for (const std::string& name : leftover_rebuild_files(layout))
    report.add(name, "file", "left behind by an interrupted rebuild; tvdb repair removes it");
  // The finding is placed under the pending marker's name, not the data file's; the number in the
  // words ties them together.
  for (const DataFileSpec& data : layout.data_files)
    if (loss_lists_pending(data.number))
      report.add(pending_marker_name(data.number), "file",
                 "a repair or rebuild of file " + std::to_string(data.number) +
                     " was cut off or left collisions; run it again to finish it and hear what it lost");
}
