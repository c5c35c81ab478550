// This system's code for a network drive that went away under an open file,
// for injecting it at a read, write or lock (platform/fault_injection.h).
#pragma once

#include "platform/fault_injection.h"

inline int lost_drive_error_code() {
#ifdef _WIN32
  return os_error_code("ERROR_NETNAME_DELETED");
#else
  return os_error_code("ESTALE");
#endif
}
