// SQLite in the benchmark, with the same records: a table of (key, group,
// record) with a unique index on the key and an index on the group, either
// as a rowid table (the record found through the key index and then the
// table) or WITHOUT ROWID (the key is the table's own B-tree order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_timing.h"

struct SqliteBench;

// Creates the database file (replacing one left from an earlier run) and
// inserts records 0 to records - 1 in one transaction. nullptr on failure.
SqliteBench* sqlite_create(const std::string& path, bool without_rowid, std::uint64_t records);
void sqlite_finish(SqliteBench* db);

// One transaction around all of them, or each in its own (autocommit).
BenchTiming sqlite_finds(SqliteBench* db, const std::vector<std::uint64_t>& order, bool one_transaction);
// The table in its own order, every record copied out as our walk does.
BenchTiming sqlite_walk(SqliteBench* db);
// In one transaction with synchronous=NORMAL, or one transaction per insert
// with synchronous=FULL.
BenchTiming sqlite_adds(SqliteBench* db, std::uint64_t first, std::uint64_t count, bool flush_each);
