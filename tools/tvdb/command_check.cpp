// tvdb check: verifies the whole database and changes nothing. The record
// space of every data file is read with plain reads first, so that it is
// checked even when the set cannot be opened; then the set is opened with
// every file read-only and each index is compared with its data file.
#include <cstdio>

#include "isam/isam.h"
#include "platform/file_failure.h"
#include "tools/sampledb/parameter_file.h"
#include "tools/tvdb/check_data_space.h"
#include "tools/tvdb/check_keys.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/open_set.h"

int command_check(const Arguments& args) {
  std::string parameter_file = default_parameter_file;
  if (args.size() > 1) return usage_error("check: at most one parameter file");
  if (args.size() == 1) {
    if (!args[0].empty() && args[0][0] == '-') return usage_error("check: unknown option '" + args[0] + "'");
    parameter_file = args[0];
  }
  DatabaseLayout layout;
  if (std::string error = read_parameter_file(parameter_file, layout); !error.empty()) {
    std::printf("%s: %s\ncheck: the parameter file cannot be used\n", parameter_file.c_str(), error.c_str());
    return exit_failed;
  }

  CheckReport report;
  std::vector<RawFile> files(layout.data_files.size());
  std::vector<SlotMap> maps(layout.data_files.size());
  std::size_t active = 0, keys = 0;
  for (std::size_t d = 0; d < layout.data_files.size(); ++d) {
    const DataFileSpec& data = layout.data_files[d];
    keys += static_cast<std::size_t>(data.key_count());
    if (!files[d].open(data.file_name)) {
      report.add(data.file_name, "file", "cannot be opened: " + file_failure_text(os_last_file_failure()));
      continue;
    }
    maps[d] = check_data_space(data.file_name, files[d], report);
    active += maps[d].active.size();
  }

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

  const std::string scope = std::to_string(layout.data_files.size()) + " data files, " +
                            std::to_string(keys) + " keys, " + std::to_string(active) + " active records";
  if (report.findings() == 0) {
    std::printf("check: %s: sound\n", scope.c_str());
    return exit_ok;
  }
  std::printf("check: %d finding%s in %s\n", report.findings(), report.findings() == 1 ? "" : "s",
              scope.c_str());
  return exit_failed;
}
