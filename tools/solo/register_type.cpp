/*
 * Maps a command-line argument to a register type, and a type to its recorded name and its pair of
 * mode digits.
 */
#include "tools/solo/register_type.h"

RegisterType register_type_from_argument(const char* argument) {
  if (argument == nullptr) return register_single_user;
  // Only the first character counts, and its case matters: "Master" selects the master, while "m"
  // and an empty argument give single user.
  switch (argument[0]) {
    case 'M': return register_network_master;
    case 'Y': return register_network_submaster;
    case 'Z': return register_network_slave;
    default: return register_single_user;
  }
}

const char* register_type_name(RegisterType type) {
  switch (type) {
    case register_network_master: return "NETWORK MASTER";
    case register_network_submaster: return "NETWORK SUBMASTER";
    case register_network_slave: return "NETWORK SLAVE";
    case register_single_user: break;
  }
  return "SINGLE USER";
}

bool mode_digits_for(std::int16_t type, ModeDigits& digits) {
  // Relies on single user being the lowest value and slave the highest; on false, digits is left
  // untouched.
  if (type < register_single_user || type > register_network_slave) return false;
  digits = type == register_single_user ? ModeDigits{'0', '0'} : ModeDigits{'3', '1'};
  return true;
}
