// tvdb check: verifies the whole database and changes nothing. Every file is
// first tried for reading, so that a file that is missing, unreadable or held
// by another program is told apart from damage (exit code 3, not 1). The
// record space of every data file is read with plain reads, so that it is
// checked even when the set cannot be opened; then the set is opened with
// every file read-only and each index is compared with its data file.
#include <cstdio>

#include "isam/isam.h"
#include "platform/file_failure.h"
#include "tools/sampledb/parameter_file.h"
#include "tools/tvdb/check_data_space.h"
#include "tools/tvdb/check_keys.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/file_access.h"
#include "tools/tvdb/leftover_files.h"
#include "tools/tvdb/loss_list.h"
#include "tools/tvdb/open_set.h"

int command_check(const Arguments& args) {
  std::string parameter_file = default_parameter_file;
  if (args.size() > 1) return usage_error("check: at most one parameter file");
  if (args.size() == 1) {
    if (!args[0].empty() && args[0][0] == '-') return usage_error("check: unknown option '" + args[0] + "'");
    parameter_file = args[0];
  }
  if (std::string why = why_file_cannot_be_read(parameter_file); !why.empty()) {
    std::printf("%s: cannot be checked: %s\ncheck: the database could not be checked\n", parameter_file.c_str(),
                why.c_str());
    return exit_not_checked;
  }
  DatabaseLayout layout;
  if (std::string error = read_parameter_file(parameter_file, layout); !error.empty()) {
    std::printf("%s: %s\ncheck: the parameter file cannot be used\n", parameter_file.c_str(), error.c_str());
    return exit_failed;
  }

  int not_looked_at = 0;
  std::vector<bool> readable(layout.data_files.size(), true);
  for (std::size_t d = 0; d < layout.data_files.size(); ++d) {
    const DataFileSpec& data = layout.data_files[d];
    std::vector<std::string> names{data.file_name};
    for (const IndexFileSpec& index : data.indexes) names.push_back(index.file_name);
    for (std::size_t n = 0; n < names.size(); ++n)
      if (std::string why = why_file_cannot_be_read(names[n]); !why.empty()) {
        std::printf("%s: cannot be checked: %s\n", names[n].c_str(), why.c_str());
        ++not_looked_at;
        if (n == 0) readable[d] = false;
      }
  }

  CheckReport report;
  for (const std::string& name : leftover_rebuild_files(layout))
    report.add(name, "file", "left behind by an interrupted rebuild; tvdb repair removes it");
  for (const DataFileSpec& data : layout.data_files)
    if (loss_lists_pending(data.number))
      report.add(pending_marker_name(data.number), "file",
                 "a repair or rebuild of file " + std::to_string(data.number) +
                     " was cut off or left collisions; run it again to finish it and hear what it lost");
  std::vector<RawFile> files(layout.data_files.size());
  std::vector<SlotMap> maps(layout.data_files.size());
  std::size_t active = 0, keys = 0;
  for (std::size_t d = 0; d < layout.data_files.size(); ++d) {
    const DataFileSpec& data = layout.data_files[d];
    keys += static_cast<std::size_t>(data.key_count());
    if (!readable[d]) continue;
    if (!files[d].open(data.file_name)) {
      report.add(data.file_name, "file", "cannot be opened: " + file_failure_text(os_last_file_failure()));
      continue;
    }
    maps[d] = check_data_space(data.file_name, files[d], report, data.number, layout.node_length());
    active += maps[d].active.size();
  }

  // The indexes are compared only when every file could be opened: the set
  // opens all of them or none.
  if (not_looked_at == 0) {
    std::string error;
    library_work_in_progress = true;
    if (open_layout(read_only_layout(layout), error) != 0) {
      report.add(parameter_file, "set", error);
    } else {
      for (std::size_t d = 0; d < layout.data_files.size(); ++d)
        check_data_file_keys(layout.data_files[d], maps[d], files[d], report);
      if (isam_close() != 0)
        report.add(parameter_file, "set", "closing failed: " + describe_status(isam_status, isam_status_file));
    }
    library_work_in_progress = false;
  }

  const std::string scope = std::to_string(layout.data_files.size()) + " data files, " +
                            std::to_string(keys) + " keys, " + std::to_string(active) + " active records";
  if (not_looked_at != 0) {
    std::printf("check: %d file%s could not be checked; %d finding%s in what could\n", not_looked_at,
                not_looked_at == 1 ? "" : "s", report.findings(), report.findings() == 1 ? "" : "s");
    return exit_not_checked;
  }
  if (report.findings() == 0) {
    std::printf("check: %s: sound\n", scope.c_str());
    return exit_ok;
  }
  std::printf("check: %d finding%s in %s\n", report.findings(), report.findings() == 1 ? "" : "s",
              scope.c_str());
  return exit_failed;
}
