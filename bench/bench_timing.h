// What one timed run of one system reports.
#pragma once

#include <cstdint>

struct BenchTiming {
  double seconds = -1;      // below 0: the run failed (the system said why on stderr)
  std::uint64_t count = 0;  // operations done (records walked, keys found, records added)
};
