/*
 * Runs the SQLite side of the benchmark on one connection with three statements prepared once and
 * reused. sqlite_create builds the table and indexes, fills them and returns the SqliteBench that
 * the finds, the walk and the adds share until sqlite_finish. Records pass through insert_one on
 * the way in and are copied out on the way back, with their length checked. A statement has to be
 * reset before it is bound again.
 */
#include "bench/system_sqlite.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bench/bench_data.h"

struct SqliteBench {
  sqlite3* db = nullptr;
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* scan = nullptr;
};

namespace {

bool exec(SqliteBench* b, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(b->db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "tv_bench: sqlite: %s: %s\n", sql, message != nullptr ? message : "?");
  sqlite3_free(message);
  return false;
}

bool prepare(SqliteBench* b, const char* sql, sqlite3_stmt** statement) {
  if (sqlite3_prepare_v2(b->db, sql, -1, statement, nullptr) == SQLITE_OK) return true;
  std::fprintf(stderr, "tv_bench: sqlite: %s: %s\n", sql, sqlite3_errmsg(b->db));
  return false;
}

BenchTiming failed(SqliteBench* b, const char* what) {
  std::fprintf(stderr, "tv_bench: sqlite, %s: %s\n", what, sqlite3_errmsg(b->db));
  // Autocommit off means a BEGIN is still open; left so, the next BEGIN would fail. The error is
  // printed first, since the rollback replaces sqlite3_errmsg.
  if (!sqlite3_get_autocommit(b->db)) exec(b, "ROLLBACK");
  return {};
}

bool insert_one(SqliteBench* b, std::uint64_t i) {
  std::uint8_t record[bench_record_length];
  bench_record(record, i);
  sqlite3_bind_blob(b->insert, 1, record, bench_key_length, SQLITE_TRANSIENT);
  sqlite3_bind_blob(b->insert, 2, record + bench_key_length, bench_group_length, SQLITE_TRANSIENT);
  sqlite3_bind_blob(b->insert, 3, record, bench_record_length, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(b->insert) == SQLITE_DONE;
  // Reset whether or not the step succeeded, or the next bind on this statement would be refused.
  sqlite3_reset(b->insert);
  return done;
}

}  // namespace

SqliteBench* sqlite_create(const std::string& path, bool without_rowid, std::uint64_t records) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // A journal left by an interrupted run could otherwise be played back into the new file.
  std::filesystem::remove(path + "-journal", ignored);
  auto* b = new SqliteBench;
  if (sqlite3_open(path.c_str(), &b->db) != SQLITE_OK) {
    std::fprintf(stderr, "tv_bench: sqlite: cannot open %s\n", path.c_str());
    sqlite_finish(b);
    return nullptr;
  }
  const char* table = without_rowid
                          ? "CREATE TABLE t(k BLOB PRIMARY KEY, g BLOB, rec BLOB) WITHOUT ROWID"
                          : "CREATE TABLE t(k BLOB, g BLOB, rec BLOB)";
  const char* key_index = without_rowid ? nullptr : "CREATE UNIQUE INDEX t_k ON t(k)";
  // The table must exist before the statements that name it are prepared, and synchronous is set
  // before BEGIN because it cannot change inside a transaction.
  bool ok = exec(b, table) && (key_index == nullptr || exec(b, key_index)) &&
            exec(b, "CREATE INDEX t_g ON t(g)") &&
            prepare(b, "INSERT INTO t(k, g, rec) VALUES(?, ?, ?)", &b->insert) &&
            prepare(b, "SELECT rec FROM t WHERE k = ?", &b->find) &&
            prepare(b, "SELECT rec FROM t", &b->scan) && exec(b, "PRAGMA synchronous=NORMAL") &&
            exec(b, "BEGIN");
  for (std::uint64_t i = 0; ok && i < records; ++i) ok = insert_one(b, i);
  if (ok) ok = exec(b, "COMMIT");
  if (!ok) {
    sqlite_finish(b);
    return nullptr;
  }
  return b;
}

void sqlite_finish(SqliteBench* b) {
  if (b == nullptr) return;
  // Statements go first, since sqlite3_close refuses a connection that still has any; finalizing a
  // null one does nothing, so a half-built bench can be finished too.
  sqlite3_finalize(b->find);
  sqlite3_finalize(b->insert);
  sqlite3_finalize(b->scan);
  sqlite3_close(b->db);
  delete b;
}

BenchTiming sqlite_finds(SqliteBench* b, const std::vector<std::uint64_t>& order, bool one_transaction) {
  std::uint8_t record[bench_record_length];
  std::uint8_t key[bench_key_length];
  const auto start = BenchClock::now();
  if (one_transaction && !exec(b, "BEGIN")) return {};
  for (std::uint64_t i : order) {
    bench_key(key, i);
    // SQLITE_STATIC spares a copy: key stays in scope for the step and is rewritten only after the
    // reset.
    sqlite3_bind_blob(b->find, 1, key, bench_key_length, SQLITE_STATIC);
    if (sqlite3_step(b->find) != SQLITE_ROW) return failed(b, "find");
    const int length = sqlite3_column_bytes(b->find, 0);
    if (length != bench_record_length) return failed(b, "find: record length");
    // The blob pointer is valid only until the statement is stepped or reset, so the copy comes
    // first.
    std::memcpy(record, sqlite3_column_blob(b->find, 0), bench_record_length);
    sqlite3_reset(b->find);
  }
  if (one_transaction && !exec(b, "COMMIT")) return {};
  return {bench_seconds_since(start), order.size()};
}

BenchTiming sqlite_walk(SqliteBench* b) {
  std::uint8_t record[bench_record_length];
  std::uint64_t walked = 0;
  const auto start = BenchClock::now();
  int rc;
  while ((rc = sqlite3_step(b->scan)) == SQLITE_ROW) {
    if (sqlite3_column_bytes(b->scan, 0) != bench_record_length) return failed(b, "walk: record length");
    std::memcpy(record, sqlite3_column_blob(b->scan, 0), bench_record_length);
    ++walked;
  }
  sqlite3_reset(b->scan);
  if (rc != SQLITE_DONE) return failed(b, "walk");
  return {bench_seconds_since(start), walked};
}

BenchTiming sqlite_adds(SqliteBench* b, std::uint64_t first, std::uint64_t count, bool flush_each) {
  // Set before the clock starts and before BEGIN. The setting stays on the connection, so each
  // call chooses its own, whatever the run before used.
  if (!exec(b, flush_each ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL")) return {};
  const auto start = BenchClock::now();
  if (!flush_each && !exec(b, "BEGIN")) return {};
  for (std::uint64_t i = first; i < first + count; ++i)
    if (!insert_one(b, i)) return failed(b, "add");
  if (!flush_each && !exec(b, "COMMIT")) return {};
  return {bench_seconds_since(start), count};
}
