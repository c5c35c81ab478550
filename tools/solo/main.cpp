// TVSOLO: switches a Tavrel installation to a register type (single user
// unless told otherwise) by regenerating its parameter files and recording
// the type in SYSCONFG.REC. Exits with 0 on every path, a configuration
// record that could not be changed included: the outcome is told to the
// operator on the console, and what went wrong, file by file, on stderr.
#include <cstdio>

#include "tools/solo/config_record.h"
#include "tools/solo/register_type.h"
#include "tools/solo/reset.h"

namespace {

void print_banner() {
  std::fputs("\nTVSOLO 1.0 -- Tavrel network redirection utility.\n", stdout);
  std::fputs("Will reset Tavrel to single user mode.\n", stdout);
  std::fputs("Other register types: M (network master), Y (submaster), Z (slave).\n", stdout);
  std::fputs("Usage: TVSOLO [S]\n", stdout);
}

}  // namespace

int main(int argc, char** argv) {
  print_banner();
  const RegisterType type = register_type_from_argument(argc > 1 ? argv[1] : nullptr);

  if (!reset_parameter_files(type)) {
    std::fputs("Unable to reset! Please check files ZK$ZK$.P and ZK$POS.P exisit.\n", stdout);
    return 0;
  }

  if (!write_register_type_name(register_type_name(type))) {
    std::fputs("\nCould not change your Tavrel's system configuration record.\n", stdout);
    std::fputs("You should run your Tavrel's ADM module SysConfig form now to\n", stdout);
    std::fputs("have your Register-Type and Master/Submaster-Drive-Path changed\n", stdout);
    std::fputs("to make Tavrel operates correctly.\n", stdout);
    return 0;
  }

  std::fputs("Please check your Tavrel's system configuration form in ADM\n", stdout);
  std::fputs("module for correct Register-Type and Master/Submaster-Drive-Path\n\n", stdout);
  return 0;
}
