// LMDB in the benchmark, with the same records: a database of records by
// their key, and a database with duplicates from the group to the key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_timing.h"

struct LmdbBench;

// Creates the environment file (replacing one left from an earlier run) and
// puts records 0 to records - 1 in one transaction. nullptr on failure.
LmdbBench* lmdb_create(const std::string& path, std::uint64_t records);
void lmdb_finish(LmdbBench* db);

// One read transaction around all of them, or one for each.
BenchTiming lmdb_finds(LmdbBench* db, const std::vector<std::uint64_t>& order, bool one_transaction);
// The environment closed and opened again (its file mapped afresh, no page
// of it in the process's page tables), then the finds in one read
// transaction: the like of our finds in files opened afresh. The
// environment stays open for the cases after.
BenchTiming lmdb_finds_reopened(LmdbBench* db, const std::vector<std::uint64_t>& order);
// A cursor over the records, each copied out.
BenchTiming lmdb_walk(LmdbBench* db);
// In one write transaction, or one per record; every commit is synced.
BenchTiming lmdb_adds(LmdbBench* db, std::uint64_t first, std::uint64_t count, bool flush_each);
