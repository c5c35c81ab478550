/*
 * Runs the ISAM side of the benchmark on one data file and its two index files. ours_create makes
 * the files and both parameter files, then loads the records through ours_adds; the other cases
 * need that done first. Each case opens the files through the parameter file for its mode, does
 * its work and closes them again, and only the work between is timed. A failure in a case goes
 * through failed, which closes the files and gives a timing below 0; a failing close spoils the
 * run too.
 */
#include "bench/system_ours.h"

#include <cstdio>
#include <string>

#include "bench/bench_data.h"
#include "file/create_files.h"
#include "file/types.h"
#include "isam/isam.h"
#include "platform/os_files.h"

namespace {

constexpr std::uint16_t node_length = 1024;  // 8 sectors
constexpr FileNumber data_file = 0;
constexpr FileNumber unique_key = 1;

// Buffer count 64, node sectors 8; the data file and its two index files,
// with the file mode filled in per parameter file.
std::string parameters(int mode) {
  // The record, node, key and index figures here repeat those in ours_create, so both must change
  // together. The last line of each index picks its bytes: 6 from byte 0 for the key, 8 from byte
  // 6 for the group.
  const std::string m = std::to_string(mode);
  return "64 2 8 1\n"
         "0 BENCH.DAT 512 0 " + m + " 2 bench bench\n"
         "  1 BENCH1.IDX 6 0 0 0 0 " + m + " 0 0 1 key\n"
         "    0 6 0\n"
         "  2 BENCH2.IDX 12 0 1 0 0 " + m + " 0 0 1 group\n"
         "    6 8 0\n";
}

bool write_text(const char* name, const std::string& text) {
  std::FILE* out = std::fopen(name, "w");
  if (out == nullptr) return false;
  const bool written = std::fputs(text.c_str(), out) >= 0;
  // fclose comes first so that the file is closed even when fputs failed, and because buffered
  // text may fail only here.
  return std::fclose(out) == 0 && written;
}

BenchTiming failed(const char* what) {
  // Printed before the close, which could replace the status.
  std::fprintf(stderr, "tv_bench: ours, %s: status %d, file %d\n", what, isam_status, isam_status_file);
  static_cast<void>(isam_close());  // the failure above is the one reported
  return {};
}

const char* parameter_file(bool shared) { return shared ? "BENCHS.P" : "BENCHX.P"; }

}  // namespace

const char* ours_data_file() { return "BENCH.DAT"; }

bool ours_write_parameters() {
  return write_text("BENCHX.P", parameters(0)) && write_text("BENCHS.P", parameters(1));
}

bool ours_create(std::uint64_t records) {
  DataFileGeometry data;
  data.record_length = bench_record_length;
  auto index = [](std::vector<IndexMemberGeometry> members) {
    IndexFileGeometry geometry;
    geometry.node_length = node_length;
    geometry.members = std::move(members);
    return geometry;
  };
  // All three creations are tried; each returns its error text, so an empty sum means that all
  // succeeded.
  const std::string errors = create_data_file("BENCH.DAT", data, true) +
                             create_index_file("BENCH1.IDX", index({{6, 0, 0}}), true) +
                             create_index_file("BENCH2.IDX", index({{12, 0, 1}}), true);
  if (!errors.empty()) {
    std::fprintf(stderr, "tv_bench: %s\n", errors.c_str());
    return false;
  }
  if (!ours_write_parameters()) {
    std::fprintf(stderr, "tv_bench: cannot write the parameter files\n");
    return false;
  }
  const BenchTiming load = ours_adds(false, 0, records, false);
  return load.seconds >= 0;
}

BenchTiming ours_finds(bool shared, const std::vector<std::uint64_t>& order) {
  if (isam_open(parameter_file(shared)) != 0) return failed("open");
  std::uint8_t record[bench_record_length];
  std::uint8_t key[bench_key_length];
  const auto start = BenchClock::now();
  for (std::uint64_t i : order) {
    bench_key(key, i);
    if (isam_find_record(unique_key, key, record) != 0) return failed("find");
  }
  BenchTiming timing{bench_seconds_since(start), order.size()};
  if (isam_close() != 0) return failed("close");
  return timing;
}

std::vector<BenchTiming> ours_finds_in_one_open(bool shared, const std::vector<std::uint64_t>& order, int passes) {
  if (isam_open(parameter_file(shared)) != 0) return {failed("open")};
  std::uint8_t record[bench_record_length];
  std::uint8_t key[bench_key_length];
  std::vector<BenchTiming> timings;
  for (int pass = 0; pass < passes; ++pass) {
    const auto start = BenchClock::now();
    for (std::uint64_t i : order) {
      bench_key(key, i);
      // A failure drops the passes already timed and returns a single failed timing, so a caller
      // must look at the first entry's seconds, not just at the size.
      if (isam_find_record(unique_key, key, record) != 0) return {failed("find")};
    }
    timings.push_back({bench_seconds_since(start), order.size()});
  }
  if (isam_close() != 0) return {failed("close")};
  return timings;
}

BenchTiming ours_walk(bool shared) {
  if (isam_open(parameter_file(shared)) != 0) return failed("open");
  std::uint8_t record[bench_record_length];
  std::uint64_t walked = 0;
  const auto start = BenchClock::now();
  std::int16_t rc = isam_first_record(data_file, record);
  while (rc == 0) {
    ++walked;
    rc = isam_next_record(data_file, record);
  }
  BenchTiming timing{bench_seconds_since(start), walked};
  // 101 is the one status taken as the end of the records; a walk stopped by another counts as
  // failed.
  if (rc != 101) return failed("walk");
  if (isam_close() != 0) return failed("close");
  return timing;
}

BenchTiming ours_adds(bool shared, std::uint64_t first, std::uint64_t count, bool flush_each) {
  if (isam_open(parameter_file(shared)) != 0) return failed("open");
  std::uint8_t record[bench_record_length];
  const auto start = BenchClock::now();
  os_set_flush_deferred(!flush_each);
  for (std::uint64_t i = first; i < first + count; ++i) {
    bench_record(record, i);
    if (isam_add_record(data_file, record) != 0) {
      // The deferral lasts until it is cleared, so the error path clears it too, or it could carry
      // over into later runs.
      os_set_flush_deferred(false);
      return failed("add");
    }
  }
  os_set_flush_deferred(false);  // ends a deferral with its one flush, timed here
  BenchTiming timing{bench_seconds_since(start), count};
  if (isam_close() != 0) return failed("close");
  return timing;
}
