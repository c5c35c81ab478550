// tvdb sample: the bundled sample database, with the templates and the
// configuration record of the installation around it. It is meant for a
// scratch directory: run by mistake inside a live database directory it
// would replace the shop's records, so it refuses any directory that already
// holds a file it would write, unless --force is given.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/database_model/create_database.h"
#include "tools/database_model/layout_description.h"
#include "tools/sampledb/sample_database.h"
#include "tools/sampledb/sample_installation.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/set/open_set.h"

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every name the sample writes.
std::vector<std::string> sample_file_names() {
  std::vector<std::string> names = layout_file_names(sample_layout());
  for (const char* name : {default_parameter_file, "ZK$ZK$.P", "ZK$POS.P", "SYSCONFG.REC"}) names.push_back(name);
  return names;
}

// The files of dir that the sample would replace. Names are compared without
// regard to case: the registers' programs find "invent.dat" as INVENT.DAT.
std::vector<std::string> files_in_the_way(const std::string& dir) {
  std::vector<std::string> wanted = sample_file_names();
  for (std::string& name : wanted) name = upper(name);
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (std::find(wanted.begin(), wanted.end(), upper(name)) != wanted.end()) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

int command_sample(const Arguments& args) {
  bool force = false;
  std::vector<std::string> dirs;
  for (const std::string& arg : args) {
    if (arg == "--force" || arg == "-f") {
      force = true;
    } else if (arg.empty() || arg[0] == '-') {
      return usage_error("sample: unknown option '" + arg + "'");
    } else {
      dirs.push_back(arg);
    }
  }
  if (dirs.size() != 1) return usage_error("sample: give exactly one directory");
  const std::string& dir = dirs[0];
  if (!force) {
    const std::vector<std::string> existing = files_in_the_way(dir);
    if (!existing.empty()) {
      std::string list;
      for (const std::string& name : existing) list += (list.empty() ? "" : ", ") + name;
      std::fprintf(stderr,
                   "tvdb sample: %s already holds %s; nothing was written (use --force to replace them)\n",
                   dir.c_str(), list.c_str());
      return exit_failed;
    }
  }
  // The records go in through the keyed-file library, whose fatal errors
  // would otherwise end the program with exit code 0.
  library_work_in_progress = true;
  std::string error = write_sample_database(dir);
  library_work_in_progress = false;
  if (error.empty()) error = write_sample_installation(dir, sample_layout());
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb sample: %s\n", error.c_str());
    return exit_failed;
  }
  std::printf("sample database written to %s\n", dir.c_str());
  return exit_ok;
}
