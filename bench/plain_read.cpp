/*
 * Times one sequential pass over a file, open and close excluded; a file that cannot be opened
 * returns the default timing, whose seconds are below 0.
 */
#include "bench/plain_read.h"

#include <cstdio>
#include <vector>

#include "bench/bench_data.h"

BenchTiming plain_read(const char* name) {
  std::FILE* in = std::fopen(name, "rb");
  if (in == nullptr) return {};
  std::setvbuf(in, nullptr, _IONBF, 0);
  static std::vector<char> buffer(128 * 1024);
  std::uint64_t bytes = 0;
  const auto start = BenchClock::now();
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) bytes += n;
  const double seconds = bench_seconds_since(start);
  std::fclose(in);
  return {seconds, bytes / bench_record_length};
}
