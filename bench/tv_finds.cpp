// Random finds alone, for deciding a change to the find path: our finds
// (files exclusive, and shared unless told not to) beside LMDB's finds in one
// read transaction, in the environment open since the load and in one opened
// afresh before the finds, the systems rotated from round to round as in
// tv_bench, without the other cases and peers.
//
//   tv_finds [--finds F] [--rounds R] [--ours-only [--shared]] [--exclusive-only] [--warm] RECORDS DIRECTORY
//   tv_finds [--finds F] --passes P RECORDS DIRECTORY
//   tv_finds --prepare RECORDS DIRECTORY
//   tv_finds --walks [--rounds R] RECORDS DIRECTORY
//
// Our files are made in DIRECTORY only when they are missing or hold another
// number of records, so that two builds alternated on the same directory
// search the same files; LMDB's file is made afresh in every run.
// --ours-only runs one pass of exclusive finds and nothing else, which is
// what a profiler (callgrind) should see; with --shared the pass is of
// shared finds instead. --passes P runs the exclusive
// finds P times over in one open of the files, each pass timed on its own.
// --warm times our finds in a second pass of the same finds in one open,
// as LMDB's finds run in an environment that stays open and mapped.
//
// --prepare writes the parameter files (BENCHX.P exclusive, BENCHS.P shared)
// and records.raw, the records 0 to RECORDS - 1 as `tvdb load 0` takes them,
// and marks the directory as holding RECORDS records, for files that
// bench/full_size.sh then loads with tvdb. --walks times physical walks of
// our files, exclusive and shared, beside a plain sequential read of the
// data file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_report.h"
#include "bench/count_argument.h"
#include "bench/plain_read.h"
#include "bench/system_lmdb.h"
#include "bench/system_ours.h"

namespace {

bool ours_ready(std::uint64_t records) {
  std::ifstream stamp("TV_FINDS.N");
  std::uint64_t made = 0;
  if (!(stamp >> made) || made != records || !std::filesystem::exists(ours_data_file())) {
    std::fprintf(stderr, "tv_finds: loading %llu records\n", static_cast<unsigned long long>(records));
    if (!ours_create(records)) return false;
    std::ofstream("TV_FINDS.N") << records << '\n';
  }
  return true;
}

bool prepare(std::uint64_t records) {
  if (!ours_write_parameters()) return false;
  std::FILE* raw = std::fopen("records.raw", "wb");
  if (raw == nullptr) return false;
  std::uint8_t record[bench_record_length];
  bool ok = true;
  for (std::uint64_t i = 0; ok && i < records; ++i) {
    bench_record(record, i);
    ok = std::fwrite(record, 1, sizeof record, raw) == sizeof record;
  }
  if (std::fclose(raw) != 0) ok = false;
  std::ofstream("TV_FINDS.N") << records << '\n';
  return ok;
}

int walks(std::uint64_t rounds, std::uint64_t records) {
  std::vector<SystemRounds> results(3);
  results[0] = {"ours exclusive", true, {}};
  results[1] = {"ours shared", true, {}};
  results[2] = {"plain read of the data file", false, {}};
  for (std::uint64_t round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < results.size(); ++k) {
      const std::size_t s = (k + round) % results.size();
      const BenchTiming t = s == 2 ? plain_read(ours_data_file()) : ours_walk(s == 1);
      if (t.seconds < 0 || t.count == 0) return 1;
      results[s].per_operation.push_back(t.seconds / static_cast<double>(t.count));
    }
  }
  print_case("physical-order walk, " + std::to_string(records) + " records", results);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t finds = 100000, rounds = 5, records = 0, passes = 0;
  bool ours_only = false, shared_pass = false, exclusive_only = false, prepare_only = false, walks_only = false, warm = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    bool ok = true;
    if (arg == "--finds" && i + 1 < argc) ok = parse_count(argv[++i], finds);
    else if (arg == "--rounds" && i + 1 < argc) ok = parse_count(argv[++i], rounds);
    else if (arg == "--ours-only") ours_only = true;
    else if (arg == "--shared") shared_pass = true;
    else if (arg == "--passes" && i + 1 < argc) ok = parse_count(argv[++i], passes);
    else if (arg == "--exclusive-only") exclusive_only = true;
    else if (arg == "--prepare") prepare_only = true;
    else if (arg == "--warm") warm = true;
    else if (arg == "--walks") walks_only = true;
    else ok = false;
    if (!ok) break;
  }
  if (argc - i != 2 || !parse_count(argv[i], records) || records >= (1ULL << 31) / bench_record_length) {
    std::fprintf(stderr,
                 "usage: tv_finds [--finds F] [--rounds R] [--ours-only [--shared]] [--exclusive-only] [--warm] RECORDS DIRECTORY\n"
                 "       tv_finds [--finds F] --passes P RECORDS DIRECTORY\n"
                 "       tv_finds --prepare RECORDS DIRECTORY\n"
                 "       tv_finds --walks [--rounds R] RECORDS DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path directory = std::filesystem::absolute(argv[i + 1]);
  std::filesystem::create_directories(directory);
  std::error_code changed;
  std::filesystem::current_path(directory, changed);
  if (changed) return 1;
  if (prepare_only) return prepare(records) ? 0 : 1;
  if (!ours_ready(records)) return 1;
  if (walks_only) return walks(rounds, records);
  const std::vector<std::uint64_t> order = bench_find_order(records, finds, 12345);
  if (ours_only) {
    const BenchTiming t = ours_finds(shared_pass, order);
    if (t.seconds < 0) return 1;
    std::printf("ours %s: %.3f us a find\n", shared_pass ? "shared" : "exclusive",
                t.seconds / static_cast<double>(t.count) * 1e6);
    return 0;
  }
  if (passes > 0) {
    for (const BenchTiming& t : ours_finds_in_one_open(false, order, static_cast<int>(passes))) {
      if (t.seconds < 0) return 1;
      std::printf("%.3f ", t.seconds / static_cast<double>(t.count) * 1e6);
    }
    std::printf("us a find, ours exclusive, passes in one open\n");
    return 0;
  }
  LmdbBench* lmdb = lmdb_create((directory / "finds.lmdb").string(), records);
  if (lmdb == nullptr) return 1;
  // LMDB twice: in the environment open since the load, and in one opened
  // afresh before the finds, the like of our files opened afresh.
  std::vector<SystemRounds> results(exclusive_only ? 3 : 4);
  results[0] = {"ours exclusive", true, {}};
  results[1] = {"lmdb, one txn", false, {}};
  results[2] = {"lmdb, one txn, env opened afresh", false, {}};
  if (!exclusive_only) results[3] = {"ours shared", true, {}};
  for (std::uint64_t round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < results.size(); ++k) {
      const std::size_t s = (k + round) % results.size();
      BenchTiming t;
      if (s == 1) t = lmdb_finds(lmdb, order, true);
      else if (s == 2) t = lmdb_finds_reopened(lmdb, order);
      else if (warm) t = ours_finds_in_one_open(s == 3, order, 2).back();
      else t = ours_finds(s == 3, order);
      if (t.seconds < 0 || t.count == 0) return 1;
      results[s].per_operation.push_back(t.seconds / static_cast<double>(t.count));
    }
  }
  print_case("random finds of existing keys, " + std::to_string(records) + " records", results);
  lmdb_finish(lmdb);
  return 0;
}
