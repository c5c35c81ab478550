// Timings of the ISAM layer on a generated database: a physical-order walk
// beside a plain sequential read of the same file, random finds on a 6-byte
// key, and adds to a file with two indexes with the disk flush after every
// update and with the flush deferred.
//
//   tv_bench [--records N] [--adds M] DIRECTORY
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file/types.h"
#include "isam/isam.h"
#include "platform/os_files.h"
#include "platform/process.h"
#include "tools/dbfiles/create_files.h"

namespace {

constexpr std::uint16_t record_length = 512;
constexpr std::uint16_t node_length = 1024;  // 8 sectors
constexpr FileNumber walk_file = 0;
constexpr FileNumber walk_key = 2;
constexpr FileNumber add_file = 1;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A 6-byte key that is unique for every i below 2^40 and never begins with
// 0xFF (the mark of a released slot, since the key opens the record).
void put_key(std::uint8_t* at, std::uint64_t i) {
  const std::uint64_t v = (i * 2654435761ULL) & ((1ULL << 40) - 1);
  for (int b = 0; b < 6; ++b) at[b] = static_cast<std::uint8_t>(v >> (8 * (5 - b)));
}

bool create_database(const std::string& dir) {
  DataFileGeometry data;
  data.record_length = record_length;
  data.file_mode = 0;  // exclusive, as a single register runs
  auto index = [](std::vector<IndexMemberGeometry> members) {
    IndexFileGeometry geometry;
    geometry.node_length = node_length;
    geometry.file_mode = 0;
    geometry.members = std::move(members);
    return geometry;
  };
  std::string errors = create_data_file(dir + "/BENCH.DAT", data, true) +
                       create_index_file(dir + "/BENCH.IDX", index({{6, 0, 0}}), true) +
                       create_data_file(dir + "/ADDS.DAT", data, true) +
                       create_index_file(dir + "/ADDS1.IDX", index({{6, 0, 0}}), true) +
                       create_index_file(dir + "/ADDS2.IDX", index({{12, 0, 1}}), true);
  if (!errors.empty()) {
    std::fprintf(stderr, "tv_bench: %s\n", errors.c_str());
    return false;
  }
  const std::string parameters =
      "64 3 8 2\n"
      "0 BENCH.DAT 512 0 0 1 bench walk\n"
      "  2 BENCH.IDX 6 0 0 0 0 0 0 0 1 key\n"
      "    0 6 0\n"
      "1 ADDS.DAT 512 0 0 2 adds adds\n"
      "  3 ADDS1.IDX 6 0 0 0 0 0 0 0 1 key\n"
      "    0 6 0\n"
      "  4 ADDS2.IDX 12 0 1 0 0 0 0 0 1 group\n"
      "    6 8 0\n";
  std::FILE* out = std::fopen((dir + "/BENCH.P").c_str(), "w");
  if (out == nullptr) return false;
  std::fputs(parameters.c_str(), out);
  return std::fclose(out) == 0;
}

void fill_record(std::vector<std::uint8_t>& record, std::uint64_t i) {
  std::memset(record.data(), 'r', record.size());
  put_key(record.data(), i);
  std::snprintf(reinterpret_cast<char*>(record.data() + 6), 9, "G%07u", static_cast<unsigned>(i % 1000));
}

void report(const char* what, std::uint64_t count, double seconds) {
  std::printf("%-44s %10llu in %8.3f s  %12.0f /s\n", what, static_cast<unsigned long long>(count), seconds,
              seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
}

int fail(const char* what) {
  std::fprintf(stderr, "tv_bench: %s: status %d, file %d\n", what, isam_status, isam_status_file);
  isam_close();
  return 1;
}

int run(std::uint64_t records, std::uint64_t adds) {
  if (isam_open("BENCH.P") != 0) return fail("open");
  std::vector<std::uint8_t> record(record_length);

  // Loading is not timed; the flush is deferred as a bulk load does it.
  std::printf("loading %llu records of %u bytes...\n", static_cast<unsigned long long>(records), record_length);
  os_set_flush_deferred(true);
  auto start = Clock::now();
  for (std::uint64_t i = 0; i < records; ++i) {
    fill_record(record, i);
    if (isam_add_record(walk_file, record.data()) != 0) return fail("load");
  }
  os_set_flush_deferred(false);
  report("load (isam_add_record, flush deferred)", records, seconds_since(start));

  // 1. Physical order through the ISAM layer, beside a plain read.
  start = Clock::now();
  std::uint64_t walked = 0;
  std::int16_t rc = isam_first_record(walk_file, record.data());
  while (rc == 0) {
    ++walked;
    rc = isam_next_record(walk_file, record.data());
  }
  const double walk_seconds = seconds_since(start);
  if (rc != 101 || walked != records) return fail("walk");
  if (isam_close() != 0) return fail("close");

  start = Clock::now();
  int handle = os_file_open("BENCH.DAT", ShareMode::exclusive);
  if (handle < 0) return fail("plain open");
  std::uint64_t plain = 0;
  os_file_seek(handle, record_length);  // the first slot of 512-byte records
  while (os_file_read(handle, record.data(), record_length) == record_length) ++plain;
  os_file_close(handle);
  const double plain_seconds = seconds_since(start);
  report("physical walk (isam_first/next_record)", walked, walk_seconds);
  report("plain sequential read, 512 bytes a call", plain, plain_seconds);
  std::printf("%-44s %10.2f x\n", "walk time / plain read time", plain_seconds > 0 ? walk_seconds / plain_seconds : 0.0);

  // 2. Random finds on the 6-byte key.
  if (isam_open("BENCH.P") != 0) return fail("reopen");
  std::mt19937_64 random(12345);
  std::uint8_t key[6];
  const std::uint64_t finds = 1000000;
  start = Clock::now();
  for (std::uint64_t i = 0; i < finds; ++i) {
    put_key(key, random() % records);
    if (isam_find_record(walk_key, key, record.data()) != 0) return fail("find");
  }
  report("random isam_find_record, 6-byte key", finds, seconds_since(start));

  // 3. Adds to a file with two indexes: flushed after every update, then deferred.
  for (int deferred = 0; deferred < 2; ++deferred) {
    os_set_flush_deferred(deferred != 0);
    start = Clock::now();
    for (std::uint64_t i = 0; i < adds; ++i) {
      fill_record(record, i + deferred * adds);
      if (isam_add_record(add_file, record.data()) != 0) return fail("add");
    }
    os_set_flush_deferred(false);  // ends the deferral with one flush, counted here
    report(deferred ? "isam_add_record, 2 indexes, flush deferred" : "isam_add_record, 2 indexes, flush each",
           adds, seconds_since(start));
  }
  if (isam_close() != 0) return fail("close");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t records = 1000000;
  std::uint64_t adds = 10000;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--records" && i + 1 < argc) {
      records = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--adds" && i + 1 < argc) {
      adds = std::strtoull(argv[++i], nullptr, 10);
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty() || records == 0 || records >= (1ULL << 31) / record_length) {
    std::fprintf(stderr, "usage: tv_bench [--records N] [--adds M] DIRECTORY\n");
    return 2;
  }
  if (!create_database(dir)) return 1;
  // The parameter file names the files without a path.
  if (os_change_directory(dir.c_str()) != 0) {
    std::fprintf(stderr, "tv_bench: cannot enter %s\n", dir.c_str());
    return 1;
  }
  return run(records, adds);
}
