// The benchmarks' counts on the command line (records, rounds, finds): a
// whole positive decimal number, nothing after it.
#pragma once

#include <cstdint>
#include <cstdlib>

inline bool parse_count(const char* text, std::uint64_t& count) {
  char* end = nullptr;
  count = std::strtoull(text, &end, 10);
  return *end == '\0' && count > 0;
}
