/*
 * Derives the benchmark's keys, records and find sequences from plain numbers, so a case can
 * rebuild what was stored without keeping it, and measures elapsed seconds.
 */
#include "bench/bench_data.h"

#include <cstdio>
#include <cstring>
#include <random>

void bench_key(std::uint8_t* at, std::uint64_t i) {
  // Multiplying by an odd number modulo 2^40 keeps distinct i below 2^40 distinct; i = 1 gives the
  // bytes 00 00 9E 37 79 B1.
  const std::uint64_t v = (i * 2654435761ULL) & ((1ULL << 40) - 1);
  for (int b = 0; b < bench_key_length; ++b) at[b] = static_cast<std::uint8_t>(v >> (8 * (5 - b)));
}

void bench_record(std::uint8_t* record, std::uint64_t i) {
  std::memset(record, 'r', bench_record_length);
  bench_key(record, i);
  char group[bench_group_length + 1];
  std::snprintf(group, sizeof group, "G%07u", static_cast<unsigned>(i % 1000));
  std::memcpy(record + bench_key_length, group, bench_group_length);
}

std::vector<std::uint64_t> bench_find_order(std::uint64_t records, std::uint64_t count,
                                            std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> order(count);
  for (std::uint64_t& i : order) i = random() % records;
  return order;
}

double bench_seconds_since(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}
