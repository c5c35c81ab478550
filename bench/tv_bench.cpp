// The side-by-side benchmark: the same records and keys through our ISAM
// layer (files exclusive and shared), SQLite and LMDB, for physical-order
// walks, random finds of existing keys, and adds with two indexes flushed at
// the end and after every update; each case at every database size asked for.
//
//   tv_bench [--records N,N,...] [--rounds R] [--finds F] [--adds M]
//            [--synced-adds S] DIRECTORY
//   tv_bench --inventory N RAWFILE CSVFILE
//   tv_bench --lmdb-import RAWFILE LMDBFILE   (LMDB's load of those records, for programs.sh)
//
// The second form writes the sound Inventory records with which
// bench/programs.sh times the programs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_report.h"
#include "bench/count_argument.h"
#include "bench/inventory_records.h"
#include "bench/lmdb_import.h"
#include "bench/plain_read.h"
#include "bench/system_lmdb.h"
#include "bench/system_ours.h"
#include "bench/system_sqlite.h"

namespace {

struct Settings {
  std::vector<std::uint64_t> sizes{10000, 100000, 1000000};
  int rounds = 5;
  std::uint64_t finds = 100000;
  std::uint64_t adds = 20000;
  std::uint64_t synced_adds = 200;
  std::filesystem::path directory;
};

struct Peers {
  SqliteBench* rowid = nullptr;
  SqliteBench* without_rowid = nullptr;
  LmdbBench* lmdb = nullptr;
  // The next record number each database has not yet been given.
  std::uint64_t next_ours = 0, next_rowid = 0, next_without_rowid = 0, next_lmdb = 0;
};

enum class Case { walk, finds, adds_deferred, adds_flushed };

// The systems of each case, in the order of their first round.
std::vector<std::string> systems_of(Case c) {
  switch (c) {
    case Case::walk:
      return {"ours exclusive", "ours shared", "sqlite rowid", "sqlite without rowid", "lmdb", "cat"};
    case Case::finds:
      return {"ours exclusive",        "ours shared",
              "sqlite rowid, one txn", "sqlite rowid, txn each",
              "sqlite w/o rowid, one txn", "sqlite w/o rowid, txn each",
              "lmdb, one txn",         "lmdb, txn each",
              // Timed in a second pass of the same finds in one open of the
              // files, as LMDB's finds run in an environment that stays open
              // and mapped from the load on: the first pass pays for mapping
              // the files' pages into the process.
              "ours exclusive, files open",
              // The like of "ours exclusive", whose files are opened afresh
              // for each round: LMDB's environment closed and opened again
              // before the finds, so that it too maps its file anew.
              "lmdb, one txn, env opened afresh"};
    case Case::adds_deferred:
      return {"ours exclusive", "ours shared", "sqlite rowid, one txn, NORMAL",
              "sqlite w/o rowid, one txn, NORMAL", "lmdb, one txn"};
    case Case::adds_flushed:
      return {"ours exclusive", "ours shared", "sqlite rowid, txn each, FULL",
              "sqlite w/o rowid, txn each, FULL", "lmdb, txn each"};
  }
  return {};
}

std::uint64_t take(std::uint64_t& next, std::uint64_t count) {
  const std::uint64_t first = next;
  next += count;
  return first;
}

BenchTiming run_one(Case c, int system, Peers& p, const Settings& s,
                    const std::vector<std::uint64_t>& order) {
  const bool shared = system == 1;
  switch (c) {
    case Case::walk:
      switch (system) {
        case 0: case 1: return ours_walk(shared);
        case 2: return sqlite_walk(p.rowid);
        case 3: return sqlite_walk(p.without_rowid);
        case 4: return lmdb_walk(p.lmdb);
        default: return plain_read(ours_data_file());
      }
    case Case::finds:
      switch (system) {
        case 0: case 1: return ours_finds(shared, order);
        case 2: case 3: return sqlite_finds(p.rowid, order, system == 2);
        case 4: case 5: return sqlite_finds(p.without_rowid, order, system == 4);
        case 8: return ours_finds_in_one_open(false, order, 2).back();
        case 9: return lmdb_finds_reopened(p.lmdb, order);
        default: return lmdb_finds(p.lmdb, order, system == 6);
      }
    case Case::adds_deferred:
    case Case::adds_flushed: {
      const bool each = c == Case::adds_flushed;
      const std::uint64_t n = each ? s.synced_adds : s.adds;
      switch (system) {
        case 0: case 1: return ours_adds(shared, take(p.next_ours, n), n, each);
        case 2: return sqlite_adds(p.rowid, take(p.next_rowid, n), n, each);
        case 3: return sqlite_adds(p.without_rowid, take(p.next_without_rowid, n), n, each);
        default: return lmdb_adds(p.lmdb, take(p.next_lmdb, n), n, each);
      }
    }
  }
  return {};
}

void run_case(Case c, const char* title, Peers& p, const Settings& s, std::uint64_t records) {
  const std::vector<std::string> names = systems_of(c);
  std::vector<SystemRounds> results(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    results[i].name = names[i];
    results[i].ours = names[i].rfind("ours", 0) == 0;
  }
  std::vector<bool> failed(names.size(), false);
  const std::vector<std::uint64_t> order =
      c == Case::finds ? bench_find_order(records, s.finds, 12345) : std::vector<std::uint64_t>{};
  for (int round = 0; round < s.rounds; ++round) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % names.size();
      if (failed[i]) continue;
      const BenchTiming t = run_one(c, static_cast<int>(i), p, s, order);
      if (t.seconds < 0 || t.count == 0) {
        failed[i] = true;
        results[i].per_operation.clear();
        continue;
      }
      results[i].per_operation.push_back(t.seconds / static_cast<double>(t.count));
    }
  }
  print_case(std::string(title) + ", " + std::to_string(records) + " records", results);
}

void report_load(const char* who, std::uint64_t records, BenchClock::time_point start) {
  const double seconds = bench_seconds_since(start);
  std::printf("  load %-26s %8.2f s  %10.0f records/s\n", who, seconds,
              seconds > 0 ? static_cast<double>(records) / seconds : 0.0);
}

bool run_size(const Settings& s, std::uint64_t records) {
  std::printf("\n=== %llu records of %u bytes; %d rounds ===\n", static_cast<unsigned long long>(records),
              bench_record_length, s.rounds);
  Peers p;
  auto start = BenchClock::now();
  if (!ours_create(records)) return false;
  report_load("ours (flush deferred)", records, start);
  start = BenchClock::now();
  p.rowid = sqlite_create((s.directory / "rowid.sqlite").string(), false, records);
  report_load("sqlite rowid (one txn)", records, start);
  start = BenchClock::now();
  p.without_rowid = sqlite_create((s.directory / "without_rowid.sqlite").string(), true, records);
  report_load("sqlite w/o rowid (one txn)", records, start);
  start = BenchClock::now();
  p.lmdb = lmdb_create((s.directory / "bench.lmdb").string(), records);
  report_load("lmdb (one txn)", records, start);
  const bool ready = p.rowid != nullptr && p.without_rowid != nullptr && p.lmdb != nullptr;
  if (ready) {
    p.next_ours = p.next_rowid = p.next_without_rowid = p.next_lmdb = records;
    run_case(Case::walk, "physical-order walk", p, s, records);
    run_case(Case::finds, "random finds of existing keys", p, s, records);
    run_case(Case::adds_deferred, "adds, 2 indexes, flushed at the end", p, s, records);
    run_case(Case::adds_flushed, "adds, 2 indexes, flushed after each", p, s, records);
  }
  sqlite_finish(p.rowid);
  sqlite_finish(p.without_rowid);
  lmdb_finish(p.lmdb);
  std::fflush(stdout);
  return ready;
}

bool parse_sizes(const std::string& text, std::vector<std::uint64_t>& sizes) {
  sizes.clear();
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(part.c_str(), &end, 10);
    // Our data file holds at most 2^31 bytes.
    if (part.empty() || *end != '\0' || n == 0 || n >= (1ULL << 31) / bench_record_length / 2) return false;
    sizes.push_back(n);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return !sizes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--lmdb-import") return lmdb_import_inventory(argv[2], argv[3]) ? 0 : 1;
  if (argc == 5 && std::string(argv[1]) == "--inventory") {
    std::uint64_t count = 0;
    if (!parse_count(argv[2], count) || count > 1000000) {
      std::fprintf(stderr, "tv_bench: --inventory takes 1 to 1000000 records\n");
      return 2;
    }
    if (write_inventory_records(count, argv[3], argv[4])) return 0;
    std::fprintf(stderr, "tv_bench: cannot write %s or %s\n", argv[3], argv[4]);
    return 1;
  }
  Settings s;
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    std::uint64_t n = 0;
    if (arg == "--records" && has_value) {
      ok = parse_sizes(argv[++i], s.sizes);
    } else if (arg == "--rounds" && has_value) {
      ok = parse_count(argv[++i], n) && n < 1000;
      s.rounds = static_cast<int>(n);
    } else if (arg == "--finds" && has_value) {
      ok = parse_count(argv[++i], s.finds);
    } else if (arg == "--adds" && has_value) {
      ok = parse_count(argv[++i], s.adds);
    } else if (arg == "--synced-adds" && has_value) {
      ok = parse_count(argv[++i], s.synced_adds);
    } else if (!arg.empty() && arg[0] != '-' && s.directory.empty()) {
      s.directory = arg;
    } else {
      ok = false;
    }
  }
  if (!ok || s.directory.empty()) {
    std::fprintf(stderr,
                 "usage: tv_bench [--records N,N,...] [--rounds R] [--finds F] [--adds M] "
                 "[--synced-adds S] DIRECTORY\n");
    return 2;
  }
  std::error_code error;
  s.directory = std::filesystem::absolute(s.directory, error);
  if (!error) std::filesystem::current_path(s.directory, error);
  // Our parameter files name the files without a path.
  if (error) {
    std::fprintf(stderr, "tv_bench: cannot enter %s\n", s.directory.string().c_str());
    return 1;
  }
  for (std::uint64_t records : s.sizes)
    if (!run_size(s, records)) return 1;
  return 0;
}
