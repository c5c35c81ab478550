// tvdb sample: the bundled sample database.
#include <cstdio>

#include "tools/sampledb/sample_database.h"
#include "tools/tvdb/commands.h"

int command_sample(const Arguments& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
    return usage_error("sample: give exactly one directory");
  if (std::string error = write_sample_database(args[0]); !error.empty()) {
    std::fprintf(stderr, "tvdb sample: %s\n", error.c_str());
    return exit_failed;
  }
  std::printf("sample database written to %s\n", args[0].c_str());
  return exit_ok;
}
