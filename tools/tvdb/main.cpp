// tvdb: our own tool for Tavrel databases, the technician's toolbox around
// the maintenance utilities. This file only dispatches: each command lives
// in its own command_NAME.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/tvdb/commands.h"
#include "tools/tvdb/set/open_set.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const Arguments&);
};

// Names are matched exactly, and what the function returns becomes the exit code of the process.
const Command commands[] = {
    {"check", command_check},   {"info", command_info},       {"export", command_export},
    {"show", command_show},     {"set-key", command_set_key}, {"delete", command_delete},
    {"repair", command_repair}, {"rebuild", command_rebuild}, {"create", command_create},
    {"load", command_load},     {"sample", command_sample},   {"undo", command_undo},
};

}  // namespace

int main(int argc, char** argv) {
  install_fatal_exit_guard();
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  // argc is at least 2 here, so the range is valid, and empty when nothing follows the command
  // name.
  Arguments args(argv + 2, argv + argc);
  if (command == "--version" || command == "-V") {
    std::printf("tvdb %s\n", TVDB_VERSION);
    return exit_ok;
  }
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(help_text, stdout);
    return exit_ok;
  }
  // A help flag anywhere among the arguments wins over the command, even where it would be an
  // option's value. As this comes before the lookup, an unknown command with --help also prints
  // the help and succeeds.
  for (const std::string& arg : args)
    if (arg == "-h" || arg == "--help") {
      std::fputs(help_text, stdout);
      return exit_ok;
    }
  for (const Command& entry : commands)
    if (command == entry.name) return entry.run(args);
  return usage_error("unknown command '" + command + "'");
}
