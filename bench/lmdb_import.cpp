/*
 * Loads a file of raw 512-byte records into a fresh LMDB environment with two named databases.
 * Each record read is put whole under its first six bytes, and those bytes are put again under the
 * description. One write transaction covers the whole load, so a failed put leaves none of it
 * behind.
 */
#include "bench/lmdb_import.h"

#include <lmdb.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tools/sampledb/sample_database.h"

namespace {

constexpr std::size_t record_length = 512;
constexpr std::size_t item_length = 6;

bool check(int rc, const char* what) {
  if (rc == MDB_SUCCESS) return true;
  std::fprintf(stderr, "tv_bench: lmdb import, %s: %s\n", what, mdb_strerror(rc));
  return false;
}

}  // namespace

bool lmdb_import_inventory(const std::string& raw_path, const std::string& lmdb_path) {
  std::FILE* raw = std::fopen(raw_path.c_str(), "rb");
  if (raw == nullptr) {
    std::fprintf(stderr, "tv_bench: cannot read %s\n", raw_path.c_str());
    return false;
  }
  std::error_code ignored;
  std::filesystem::remove(lmdb_path, ignored);
  std::filesystem::remove(lmdb_path + "-lock", ignored);
  const std::uintmax_t length = std::filesystem::file_size(raw_path, ignored);
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi records = 0;
  MDB_dbi descriptions = 0;
  // The map size is the most the database can grow to: 512,000,000 raw bytes give 1 GiB plus
  // 1,536,000,000.
  const std::size_t map_size = (std::size_t{1} << 30) + static_cast<std::size_t>(length) * 3;
  bool ok = check(mdb_env_create(&env), "create") && check(mdb_env_set_maxdbs(env, 2), "maxdbs") &&
            check(mdb_env_set_mapsize(env, map_size), "mapsize") &&
            check(mdb_env_open(env, lmdb_path.c_str(), MDB_NOSUBDIR, 0644), "open") &&
            check(mdb_txn_begin(env, nullptr, 0, &txn), "begin") &&
            check(mdb_dbi_open(txn, "records", MDB_CREATE, &records), "records") &&
            check(mdb_dbi_open(txn, "descriptions", MDB_CREATE | MDB_DUPSORT, &descriptions), "descriptions");
  std::vector<std::uint8_t> record(record_length);
  while (ok && std::fread(record.data(), 1, record_length, raw) == record_length) {
    // These point into the record buffer; mdb_put copies the bytes, so the next fread may
    // overwrite them. MDB_NOOVERWRITE makes a repeated item number fail the load.
    MDB_val key{item_length, record.data()};
    MDB_val value{record_length, record.data()};
    MDB_val description{sample::inventory_description_width, record.data() + sample::inventory_description_position};
    MDB_val item{item_length, record.data()};
    ok = check(mdb_put(txn, records, &key, &value, MDB_NOOVERWRITE), "put record") &&
         check(mdb_put(txn, descriptions, &description, &item, 0), "put description");
  }
  std::fclose(raw);
  if (ok) {
    // A commit frees the transaction even when it fails, so mdb_txn_abort is called only if no
    // commit was tried.
    ok = check(mdb_txn_commit(txn), "commit");
  } else if (txn != nullptr) {
    mdb_txn_abort(txn);
  }
  if (env != nullptr) mdb_env_close(env);
  return ok;
}
