// tvdb create: the empty files that a parameter file names.
#include <cstdio>

#include "tools/database_model/create_database.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/commands.h"

// Options and the file name may come in any order. The layout is read and validated in full before
// the first file is created, so a bad parameter file leaves nothing behind.
int command_create(const Arguments& args) {
  bool force = false;
  std::string parameter_file = default_parameter_file;
  int positional = 0;
  for (const std::string& arg : args) {
    if (arg == "--force" || arg == "-f") {
      // Only passed on to create_database_files; nothing here looks for existing files.
      force = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // A lone "-" ends up here too, while an empty argument counts as a file name.
      return usage_error("create: unknown option '" + arg + "'");
    } else if (positional++ == 0) {
      // The counter is tested before it grows: the first name sees 0 and is taken, a second sees 1
      // and is refused.
      parameter_file = arg;
    } else {
      return usage_error("create: more than one parameter file given");
    }
  }
  DatabaseLayout layout;
  if (std::string error = read_parameter_file(parameter_file, layout); !error.empty()) {
    std::fprintf(stderr, "tvdb create: %s: %s\n", parameter_file.c_str(), error.c_str());
    return exit_failed;
  }
  if (std::string error = validate_layout(layout); !error.empty()) {
    std::fprintf(stderr, "tvdb create: %s: %s\n", parameter_file.c_str(), error.c_str());
    return exit_failed;
  }
  std::vector<std::string> created;
  const std::string error = create_database_files(layout, "", force, &created);
  // Printed before the error is looked at, so that a run that fails midway still names the files
  // it made.
  for (const std::string& name : created) std::printf("created %s\n", name.c_str());
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb create: %s\n", error.c_str());
    return exit_failed;
  }
  std::printf("%zu files created\n", created.size());
  return exit_ok;
}
