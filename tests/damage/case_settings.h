// The settings a run of the damage tests takes from the environment (the
// seed, the first case, the number of cases), so that one failing case can
// be run again alone.
#pragma once

#include <cstdint>
#include <cstdlib>

// The number in the environment variable, or `fallback` when it is unset or
// empty.
inline std::uint64_t environment_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}
