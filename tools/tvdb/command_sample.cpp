// tvdb sample: the bundled sample database, with the templates and the
// configuration record of the installation around it.
#include <cstdio>

#include "tools/sampledb/sample_database.h"
#include "tools/sampledb/sample_installation.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/open_set.h"

int command_sample(const Arguments& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
    return usage_error("sample: give exactly one directory");
  // The records go in through the keyed-file library, whose fatal errors
  // would otherwise end the program with exit code 0.
  library_work_in_progress = true;
  std::string error = write_sample_database(args[0]);
  library_work_in_progress = false;
  if (error.empty()) error = write_sample_installation(args[0], sample_layout());
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb sample: %s\n", error.c_str());
    return exit_failed;
  }
  std::printf("sample database written to %s\n", args[0].c_str());
  return exit_ok;
}
