// Whether this run has the platform's test mode on in which another handle's
// lock refuses the transfers over its bytes, as a strictly locking network
// server would (TAVREL_TEST_MANDATORY_LOCKS=1).
#pragma once

#include <cstdlib>
#include <string>

inline bool locks_bind_transfers_here() {
  const char* mode = std::getenv("TAVREL_TEST_MANDATORY_LOCKS");
  return mode != nullptr && std::string(mode) == "1";
}
