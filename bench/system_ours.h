// Our ISAM layer in the benchmark: one data file of 512-byte records with two
// index files, the unique 6-byte key and the 8-byte group (with duplicates).
// BENCHX.P opens the files exclusive, as a single register does; BENCHS.P
// opens the same files shared, as the registers of a networked installation
// do. Both parameter files and the three files lie in the current directory.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/bench_timing.h"

// Writes BENCHX.P and BENCHS.P into the current directory; false on failure.
bool ours_write_parameters();
// Creates the files and adds records 0 to records - 1 (flush deferred).
bool ours_create(std::uint64_t records);

BenchTiming ours_finds(bool shared, const std::vector<std::uint64_t>& order);
// The same finds `passes` times over in one open of the files, each pass
// timed on its own: the first pays for mapping the files' pages into the
// process, the later ones do not.
std::vector<BenchTiming> ours_finds_in_one_open(bool shared, const std::vector<std::uint64_t>& order, int passes);
BenchTiming ours_walk(bool shared);
// Adds records first to first + count - 1, with the disk flush after every
// add or once at the end.
BenchTiming ours_adds(bool shared, std::uint64_t first, std::uint64_t count, bool flush_each);

// The data file, for the plain sequential read beside the walk.
const char* ours_data_file();
