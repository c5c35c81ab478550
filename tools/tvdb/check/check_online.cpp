// The course of tvdb check --online. The files are opened to read beside the
// registers, and the set with them. The record space of each data file is
// scanned with plain reads; when the scan finds something, it is scanned
// again under the data header lock, which every add and delete takes to
// change the released chain, the count and the used end (a rewrite changes
// neither), and only that scan's findings count. Then each tree and each
// key's entries are checked as check_online.h says.
#include <cstdio>

#include "file/open_failure.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_examine_online.h"
#include "platform/file_failure.h"
#include "tools/tvdb/check/check_online.h"
#include "tools/tvdb/check/unfinished_work.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/file_access.h"
#include "tools/tvdb/set/open_problem.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/tvdb/set/reading_beside.h"

namespace {

SlotMap check_space_online(const DataFileSpec& data, RawFile& file, std::uint16_t node_length, CheckReport& report,
                           OnlineTally& tally) {
  CheckReport scratch(true);
  SlotMap map = check_data_space(data.file_name, file, scratch, data.number, node_length);
  if (scratch.findings() == 0) return map;
  BusyWait wait(reading_patience);
  std::int16_t held;
  while ((held = inspect_hold_header(data.number)) != 0 && wait.again_if_held_elsewhere(held)) {
  }
  if (held != 0) {
    tally.unsettled += static_cast<std::uint64_t>(scratch.findings());
    return map;
  }
  const int before = report.findings();
  if (file.refresh_length()) map = check_data_space(data.file_name, file, report, data.number, node_length);
  else report.add(data.file_name, "file", "cannot be read: " + file_failure_text(os_last_file_failure()));
  // The scan is done; a lock that would not go back is the registers' to meet.
  static_cast<void>(inspect_release_header(data.number));
  const int persisting = report.findings() - before;
  if (scratch.findings() > persisting) tally.changed += static_cast<std::uint64_t>(scratch.findings() - persisting);
  return map;
}

}  // namespace

int check_online(const std::string& parameter_file, const DatabaseLayout& layout, bool every_line) {
  int not_looked_at = 0;
  for (const DataFileSpec& data : layout.data_files) {
    std::vector<std::string> names{data.file_name};
    for (const IndexFileSpec& index : data.indexes) names.push_back(index.file_name);
    for (const std::string& name : names) {
      const std::string why = why_file_cannot_be_read_beside_others(name);
      if (why.empty()) continue;
      const std::string step = next_step_for_unreadable(layout, name, why);
      std::printf("%s: cannot be checked: %s%s\n", name.c_str(), why.c_str(), step.empty() ? "" : ("; " + step).c_str());
      ++not_looked_at;
    }
  }
  if (not_looked_at != 0) {
    std::printf("check: %d file%s could not be checked\n", not_looked_at, not_looked_at == 1 ? "" : "s");
    return exit_not_checked;
  }

  CheckReport report(false, every_line);
  OnlineTally tally;
  report_unfinished_work(layout, report);

  std::size_t active = 0, keys = 0;
  for (const DataFileSpec& data : layout.data_files) keys += static_cast<std::size_t>(data.key_count());
  // The plain handles stay open until the set is closed: on systems that tie
  // region locks to the process, closing any handle of a file gives back
  // the locks held on it.
  std::vector<RawFile> files(layout.data_files.size());
  std::string error;
  library_work_in_progress = true;
  if (open_layout_waiting("check", beside_others_layout(layout), error) != 0) {
    const OpenFailure& failure = last_open_failure;
    const std::string step = next_step_for_open_failure(layout, failure);
    if (failure.recorded && failure.status != status::parameter_file_missing)
      report.add(failure.name, "cannot be opened",
                 open_failure_reason(failure) + ", so the database was not checked" + (step.empty() ? "" : "; " + step));
    else
      report.add(parameter_file, "the database cannot be opened", error);
  } else {
    for (std::size_t d = 0; d < layout.data_files.size(); ++d) {
      const DataFileSpec& data = layout.data_files[d];
      if (!files[d].open_beside_others(data.file_name)) {
        report.add(data.file_name, "file", "cannot be opened: " + file_failure_text(os_last_file_failure()));
        continue;
      }
      const SlotMap map = check_space_online(data, files[d], layout.node_length(), report, tally);
      active += map.active.size();
      std::vector<FileNumber> usable;
      for (const IndexFileSpec& index : data.indexes)
        for (const KeySpec* key : index.keys())
          if (check_tree_online(key->number, index.file_name, "key " + std::to_string(key->number), report, tally))
            usable.push_back(key->number);
      check_keys_online(data, map, usable, report, tally);
    }
    if (isam_close() != 0)
      report.add(parameter_file, "set", "closing failed: " + describe_status(isam_status, isam_status_file));
  }
  library_work_in_progress = false;

  const std::string scope = std::to_string(layout.data_files.size()) + " data files, " + std::to_string(keys) +
                            " keys, " + std::to_string(active) + " active records";
  const std::string changed =
      tally.changed == 0 ? "" : "; " + std::to_string(tally.changed) + " changed while checking";
  report.print_left_out();
  if (report.findings() != 0) {
    std::printf("check: %d finding%s in %s%s; tvdb repair mends %s, or names the command that does\n",
                report.findings(), report.findings() == 1 ? "" : "s", scope.c_str(), changed.c_str(),
                report.findings() == 1 ? "it" : "them");
    return exit_failed;
  }
  if (tally.unsettled != 0) {
    std::printf("check: not sure: the database changed too much to tell (%llu finding%s could not be looked at "
                "again)%s; run it again, or with the registers idle\n",
                static_cast<unsigned long long>(tally.unsettled), tally.unsettled == 1 ? "" : "s", changed.c_str());
    return exit_unsure;
  }
  std::printf("check: %s: sound%s\n", scope.c_str(), changed.c_str());
  return exit_ok;
}
