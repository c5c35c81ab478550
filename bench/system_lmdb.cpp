/*
 * Runs the LMDB side of the benchmark: builds a filled environment, then times finds, a full walk
 * and adds on it. lmdb_create must succeed first, and the LmdbBench it returns carries the
 * environment and the two database handles through the later cases until lmdb_finish. Writes go
 * through put_range, which fills both databases in one transaction; reads copy each record out of
 * the map. A failed run returns a default BenchTiming, whose seconds are below 0.
 */
#include "bench/system_lmdb.h"

#include <lmdb.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_data.h"

struct LmdbBench {
  std::string path;
  // Kept so that lmdb_finds_reopened opens the environment with the same ceiling as lmdb_create.
  std::size_t map_size = 0;
  MDB_env* env = nullptr;
  MDB_dbi records = 0;
  MDB_dbi groups = 0;
};

namespace {

bool check(int rc, const char* what) {
  if (rc == MDB_SUCCESS) return true;
  std::fprintf(stderr, "tv_bench: lmdb, %s: %s\n", what, mdb_strerror(rc));
  return false;
}

bool put_one(LmdbBench* b, MDB_txn* txn, std::uint64_t i) {
  std::uint8_t record[bench_record_length];
  bench_record(record, i);
  MDB_val key{bench_key_length, record};
  MDB_val value{bench_record_length, record};
  MDB_val group{bench_group_length, record + bench_key_length};
  MDB_val member{bench_key_length, record};
  return check(mdb_put(txn, b->records, &key, &value, MDB_NOOVERWRITE), "put record") &&
         check(mdb_put(txn, b->groups, &group, &member, 0), "put group");
}

// All or nothing: a failed put aborts the whole range. The keys must be new, since put_one uses
// MDB_NOOVERWRITE and an existing key is an error.
bool put_range(LmdbBench* b, std::uint64_t first, std::uint64_t count) {
  MDB_txn* txn = nullptr;
  if (!check(mdb_txn_begin(b->env, nullptr, 0, &txn), "begin")) return false;
  for (std::uint64_t i = first; i < first + count; ++i) {
    if (!put_one(b, txn, i)) {
      mdb_txn_abort(txn);
      return false;
    }
  }
  return check(mdb_txn_commit(txn), "commit");
}

// Opens the environment at b->path with its two databases, made when missing.
bool open_environment(LmdbBench* b) {
  MDB_txn* txn = nullptr;
  // The order matters: LMDB takes the number of named databases only before mdb_env_open, and the
  // handles opened in this transaction serve later ones only once it has committed.
  return check(mdb_env_create(&b->env), "create") && check(mdb_env_set_maxdbs(b->env, 2), "maxdbs") &&
         check(mdb_env_set_mapsize(b->env, b->map_size), "mapsize") &&
         check(mdb_env_open(b->env, b->path.c_str(), MDB_NOSUBDIR, 0644), "open") &&
         check(mdb_txn_begin(b->env, nullptr, 0, &txn), "begin") &&
         check(mdb_dbi_open(txn, "records", MDB_CREATE, &b->records), "records") &&
         check(mdb_dbi_open(txn, "groups", MDB_CREATE | MDB_DUPSORT, &b->groups), "groups") &&
         check(mdb_txn_commit(txn), "commit");
}

}  // namespace

LmdbBench* lmdb_create(const std::string& path, std::uint64_t records) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(path + "-lock", ignored);
  auto* b = new LmdbBench;
  b->path = path;
  // Room for the records, the two trees and every add of the run, sparse on disk.
  b->map_size = (std::size_t{1} << 30) + static_cast<std::size_t>(records) * 2048;
  bool ok = open_environment(b);
  if (ok) ok = put_range(b, 0, records);
  if (!ok) {
    lmdb_finish(b);
    return nullptr;
  }
  return b;
}

void lmdb_finish(LmdbBench* b) {
  if (b == nullptr) return;
  if (b->env != nullptr) mdb_env_close(b->env);
  delete b;
}

BenchTiming lmdb_finds(LmdbBench* b, const std::vector<std::uint64_t>& order, bool one_transaction) {
  std::uint8_t record[bench_record_length];
  std::uint8_t key_bytes[bench_key_length];
  MDB_txn* txn = nullptr;
  const auto start = BenchClock::now();
  if (one_transaction && !check(mdb_txn_begin(b->env, nullptr, MDB_RDONLY, &txn), "begin")) return {};
  for (std::uint64_t i : order) {
    if (!one_transaction && !check(mdb_txn_begin(b->env, nullptr, MDB_RDONLY, &txn), "begin")) return {};
    bench_key(key_bytes, i);
    MDB_val key{bench_key_length, key_bytes};
    MDB_val value;
    if (!check(mdb_get(txn, b->records, &key, &value), "get") || value.mv_size != bench_record_length) {
      mdb_txn_abort(txn);
      return {};
    }
    // mdb_get returns a pointer into the map, valid only while the transaction is open, so the
    // copy comes before the abort. Aborting a read transaction merely ends it.
    std::memcpy(record, value.mv_data, bench_record_length);
    if (!one_transaction) mdb_txn_abort(txn);
  }
  if (one_transaction) mdb_txn_abort(txn);
  return {bench_seconds_since(start), order.size()};
}

BenchTiming lmdb_finds_reopened(LmdbBench* b, const std::vector<std::uint64_t>& order) {
  // As our files' open is not timed, neither is this one.
  mdb_env_close(b->env);
  // If mdb_env_create then fails, lmdb_finish must not find the closed handle here and close it
  // again.
  b->env = nullptr;
  if (!open_environment(b)) return {};
  return lmdb_finds(b, order, true);
}

BenchTiming lmdb_walk(LmdbBench* b) {
  std::uint8_t record[bench_record_length];
  MDB_txn* txn = nullptr;
  MDB_cursor* cursor = nullptr;
  std::uint64_t walked = 0;
  const auto start = BenchClock::now();
  if (!check(mdb_txn_begin(b->env, nullptr, MDB_RDONLY, &txn), "begin")) return {};
  if (!check(mdb_cursor_open(txn, b->records, &cursor), "cursor")) {
    mdb_txn_abort(txn);
    return {};
  }
  MDB_val key, value;
  int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST);
  while (rc == MDB_SUCCESS) {
    // Leaving here keeps rc at MDB_SUCCESS, so the check after the loop reports a failed run; only
    // MDB_NOTFOUND, the end of the records, counts as a complete walk.
    if (value.mv_size != bench_record_length) break;
    std::memcpy(record, value.mv_data, bench_record_length);
    ++walked;
    rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT);
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  if (rc != MDB_NOTFOUND) return {};
  return {bench_seconds_since(start), walked};
}

BenchTiming lmdb_adds(LmdbBench* b, std::uint64_t first, std::uint64_t count, bool flush_each) {
  const auto start = BenchClock::now();
  // Each put_range call commits, so one record a call pays for a sync per add; a single call for
  // the whole range pays for one.
  if (flush_each) {
    for (std::uint64_t i = first; i < first + count; ++i)
      if (!put_range(b, i, 1)) return {};
  } else if (!put_range(b, first, count)) {
    return {};
  }
  return {bench_seconds_since(start), count};
}
