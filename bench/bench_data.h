// The records and keys every system of the benchmark stores: the same bytes
// for us and for the peers, so that each does the same work.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

constexpr std::uint16_t bench_record_length = 512;
constexpr int bench_key_length = 6;    // bytes 0..5 of the record: the unique key
constexpr int bench_group_length = 8;  // bytes 6..13: the key with duplicates

// A 6-byte key that is unique for every i below 2^40 and never begins with
// 0xFF (the mark of a released slot, since the key opens the record).
void bench_key(std::uint8_t* at, std::uint64_t i);
// Record i: its key, its group (one of 1000, so each group has many records)
// and filler.
void bench_record(std::uint8_t* record, std::uint64_t i);

// The keys of random existing records, the same sequence for every system.
std::vector<std::uint64_t> bench_find_order(std::uint64_t records, std::uint64_t count,
                                            std::uint64_t seed);

using BenchClock = std::chrono::steady_clock;
double bench_seconds_since(BenchClock::time_point start);
