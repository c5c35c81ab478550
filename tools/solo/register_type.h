// Register types an installation can be switched to, the command-line letter
// that picks one, the name stored in the system configuration record, and the
// mode digits written into the parameter-file templates.
#pragma once

#include <cstdint>

enum RegisterType : std::int16_t {
  register_single_user = 0,
  register_network_master = 1,
  register_network_submaster = 2,
  register_network_slave = 3,
};

// 'S' single user, 'M' master, 'Y' submaster, 'Z' slave (capitals only, the
// rest of the argument is ignored); no argument or anything else gives
// single user, the utility's usual purpose.
RegisterType register_type_from_argument(const char* argument);

// The type's name as stored in SYSCONFG.REC, e.g. "NETWORK SLAVE".
const char* register_type_name(RegisterType type);

struct ModeDigits {
  char first;   // replaces '#'
  char second;  // replaces '%'
};

// Returns false for a value outside the four register types.
bool mode_digits_for(std::int16_t type, ModeDigits& digits);
