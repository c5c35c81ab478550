// tvdb check: verifies the whole database and changes nothing. Every file is
// first tried for reading, so that a file that is missing, unreadable or held
// by another program is told apart from damage (exit code 3, not 1). The
// record space of every data file is read with plain reads, so that it is
// checked even when the set cannot be opened; then the set is opened with
// every file read-only and each index is compared with its data file.
#include <cstdio>

#include "file/open_failure.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/file_failure.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/check/check_data_space.h"
#include "tools/tvdb/check/check_keys.h"
#include "tools/tvdb/check/check_online.h"
#include "tools/tvdb/check/unfinished_work.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/set/file_access.h"
#include "tools/tvdb/set/open_problem.h"
#include "tools/tvdb/set/open_set.h"

namespace {

// The summary's words for the files that could not be looked at: missing
// index files apart, since repair makes them anew.
std::string not_checked_reasons(int missing_indexes, const std::vector<FileNumber>& owners, int other) {
  std::string text;
  if (missing_indexes != 0) {
    text = std::to_string(missing_indexes) + " index file" + (missing_indexes == 1 ? " is" : "s are") + " missing: ";
    for (std::size_t i = 0; i < owners.size(); ++i)
      text += (i == 0 ? "tvdb repair " : ", tvdb repair ") + std::to_string(owners[i]);
    text += missing_indexes == 1 ? " makes it anew" : " make them anew";
  }
  if (other != 0)
    text += (text.empty() ? "" : "; ") + std::to_string(other) + " file" + (other == 1 ? "" : "s") +
            " could not be checked";
  return text;
}

}  // namespace

int command_check(const Arguments& args) {
  std::string parameter_file = default_parameter_file;
  bool every_line = false;
  bool online = false;
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (arg == "--all") every_line = true;
    else if (arg == "--online") online = true;
    else if (!arg.empty() && arg[0] == '-') return usage_error("check: unknown option '" + arg + "'");
    else positional.push_back(arg);
  }
  if (positional.size() > 1) return usage_error("check: at most one parameter file");
  if (positional.size() == 1) parameter_file = positional[0];
  if (std::string why = why_file_cannot_be_read(parameter_file); !why.empty()) {
    const char* step = why == "is missing" ? "; run tvdb in the database directory, the one that holds it" : "";
    std::printf("%s: cannot be checked: %s%s\ncheck: the database could not be checked\n", parameter_file.c_str(),
                why.c_str(), step);
    return exit_not_checked;
  }
  DatabaseLayout layout;
  if (std::string error = read_parameter_file(parameter_file, layout); !error.empty()) {
    std::printf("%s: %s\ncheck: the parameter file cannot be used\n", parameter_file.c_str(), error.c_str());
    return exit_failed;
  }
  if (online) return check_online(parameter_file, layout, every_line);

  int not_looked_at = 0;
  int missing_indexes = 0;
  std::vector<FileNumber> missing_owners;
  std::vector<bool> readable(layout.data_files.size(), true);
  for (std::size_t d = 0; d < layout.data_files.size(); ++d) {
    const DataFileSpec& data = layout.data_files[d];
    std::vector<std::string> names{data.file_name};
    for (const IndexFileSpec& index : data.indexes) names.push_back(index.file_name);
    for (std::size_t n = 0; n < names.size(); ++n) {
      const std::string why = why_file_cannot_be_read(names[n]);
      if (why.empty()) continue;
      if (n > 0 && why == "is missing") {
        std::printf("%s: missing: tvdb repair %d makes it anew\n", names[n].c_str(), data.number);
        ++missing_indexes;
        if (missing_owners.empty() || missing_owners.back() != data.number) missing_owners.push_back(data.number);
        continue;
      }
      const std::string step = next_step_for_unreadable(layout, names[n], why);
      std::printf("%s: cannot be checked: %s%s\n", names[n].c_str(), why.c_str(),
                  step.empty() ? "" : ("; " + step).c_str());
      ++not_looked_at;
      if (n == 0) readable[d] = false;
    }
  }

  CheckReport report(false, every_line);
  report_unfinished_work(layout, report);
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
  if (not_looked_at == 0 && missing_indexes == 0) {
    std::string error;
    library_work_in_progress = true;
    if (open_layout(read_only_layout(layout), error) != 0) {
      // The library names the file it could not open; the line is that file's.
      const OpenFailure& failure = last_open_failure;
      const std::string step = next_step_for_open_failure(layout, failure);
      if (failure.recorded && failure.status != status::parameter_file_missing)
        report.add(failure.name, "cannot be opened",
                   open_failure_reason(failure) + ", so no index was compared with its records" +
                       (step.empty() ? "" : "; " + step));
      else
        report.add(parameter_file, "the database cannot be opened", error);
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
  report.print_left_out();
  if (not_looked_at != 0 || missing_indexes != 0) {
    std::printf("check: %s; %d finding%s in what could\n",
                not_checked_reasons(missing_indexes, missing_owners, not_looked_at).c_str(), report.findings(),
                report.findings() == 1 ? "" : "s");
    return exit_not_checked;
  }
  if (report.findings() == 0) {
    std::printf("check: %s: sound\n", scope.c_str());
    return exit_ok;
  }
  std::printf("check: %d finding%s in %s; tvdb repair mends %s, or names the command that does\n",
              report.findings(), report.findings() == 1 ? "" : "s", scope.c_str(), report.findings() == 1 ? "it" : "them");
  return exit_failed;
}
