// tvdb repair: makes every finding of check about a data file's record space
// go away without losing an active record, then rebuilds that file's
// indexes. The record count, the released-slot chain and the header's used
// and physical ends are worked out again from the file itself; leftover
// NAME.new files of an interrupted rebuild are removed. Before the first
// change the data file is copied to NAME.bak. The file is held exclusively
// while it is changed, so a register that starts meanwhile is refused rather
// than served a half-repaired file.
//
// Cut off at any moment, the repair leaves what the next run finishes: the
// plan is worked out from the slots' first bytes, which the repair never
// changes inside the used space; the header is written last; NAME.repairing
// marks a repair under way, whose NAME.bak is kept rather than refused.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/os_files.h"
#include "tools/sampledb/parameter_file.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/file_access.h"
#include "tools/tvdb/leftover_files.h"
#include "tools/tvdb/raw_file.h"
#include "tools/tvdb/rebuild_indexes.h"
#include "tools/tvdb/record_space_repair.h"

namespace {

bool exists(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(name, error);
}

void remove_file(const std::string& name) {
  std::error_code error;
  std::filesystem::remove(name, error);
}

// Copies the file open on the handle to `target`, through target.part, so
// that `target` exists only complete and on disk.
std::string copy_to(int handle, const std::string& target) {
  const std::string part = target + ".part";
  const std::int64_t length = os_file_length(handle);
  if (length < 0 || os_file_seek(handle, 0) != 0) return "the data file cannot be read for its copy";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1u << 20);
    for (std::int64_t done = 0; done < length && out;) {
      const int got = os_file_read(handle, block.data(),
                                   static_cast<std::uint32_t>(std::min<std::int64_t>(block.size(), length - done)));
      if (got <= 0) return "the data file cannot be read for its copy";
      out.write(block.data(), got);
      done += got;
    }
    out.close();
    if (!out) {
      remove_file(part);
      return "cannot write " + part;
    }
  }
  std::error_code error;
  if (!sync_file(part)) return "cannot put " + part + " on disk";
  std::filesystem::rename(part, target, error);
  if (error || !sync_directory_of(target)) return "cannot complete " + target;
  return {};
}

// The record space of one data file. exit_ok, or exit_failed with the reason on stderr.
int repair_record_space(const DataFileSpec& data, bool force) {
  const std::string& name = data.file_name;
  const std::string backup = name + ".bak";
  const std::string marker = name + ".repairing";
  remove_file(backup + ".part");
  const int handle = os_file_open(name.c_str(), ShareMode::exclusive);
  if (handle < 0) {
    std::string why = why_file_cannot_be_read(name);
    if (why.empty()) why = "is in use by another program; run repair with the other registers idle";
    std::fprintf(stderr, "tvdb repair: %s %s\n", name.c_str(), why.c_str());
    return exit_failed;
  }
  const RecordSpacePlan plan = plan_record_space_repair(handle);
  std::string error = plan.refused.empty() ? std::string() : name + ": " + plan.refused + "; it cannot be repaired";
  if (error.empty() && plan.needed()) {
    const bool resuming = exists(marker);
    if (!resuming && exists(backup) && !force) {
      error = backup + " exists already; move it away, or give --force to replace it";
    } else {
      if (!resuming) std::ofstream(marker).put('\n');
      if (!(resuming && exists(backup))) {
        error = copy_to(handle, backup);
        if (error.empty()) std::printf("%s: copied to %s\n", name.c_str(), backup.c_str());
      }
      if (error.empty()) error = apply_record_space_repair(handle, plan);
      os_flush_written_files();
      if (error.empty())
        for (const std::string& change : plan.changes) std::printf("%s: %s\n", name.c_str(), change.c_str());
    }
  } else if (error.empty()) {
    std::printf("%s: record space sound\n", name.c_str());
  }
  os_file_close(handle);
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb repair: %s\n", error.c_str());
    return exit_failed;
  }
  remove_file(marker);
  return exit_ok;
}

}  // namespace

int command_repair(const Arguments& args) {
  bool force = false;
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (arg == "--force" || arg == "-f") force = true;
    else if (!arg.empty() && arg[0] == '-') return usage_error("repair: unknown option '" + arg + "'");
    else positional.push_back(arg);
  }
  if (positional.size() > 1) return usage_error("repair: at most one file number");
  FileNumber number = 0;
  if (positional.size() == 1 && !parse_file_number(positional[0], number))
    return usage_error("repair: '" + positional[0] + "' is not a file number (0 to 49)");
  DatabaseLayout layout;
  if (std::string error = read_parameter_file(default_parameter_file, layout); !error.empty()) {
    std::fprintf(stderr, "tvdb repair: %s: %s\n", default_parameter_file, error.c_str());
    return exit_failed;
  }
  std::vector<const DataFileSpec*> selected;
  if (positional.size() == 1) {
    const DataFileSpec* data = layout.data_file(number);
    if (data == nullptr) {
      std::fprintf(stderr, "tvdb repair: %d is not a data file of the set\n", number);
      return exit_failed;
    }
    selected.push_back(data);
  } else {
    for (const DataFileSpec& data : layout.data_files) selected.push_back(&data);
  }

  int collisions = 0;
  for (const DataFileSpec* data : selected) {
    for (const std::string& leftover : leftover_rebuild_files(layout, data)) {
      remove_file(leftover);
      std::printf("removed %s, left behind by an interrupted rebuild\n", leftover.c_str());
    }
    if (repair_record_space(*data, force) != exit_ok) return exit_failed;
    if (rebuild_data_file(layout, *data, collisions) != exit_ok) return exit_failed;
  }
  if (collisions != 0) {
    std::printf("repair: %d record%s left out of an index without duplicates; resolve %s with the commands above\n",
                collisions, collisions == 1 ? "" : "s", collisions == 1 ? "it" : "them");
    return exit_failed;
  }
  std::printf("repair: done\n");
  return exit_ok;
}
