// The programs on damaged copies of the sample database: whatever the files
// hold, every run must end by itself, by an exit (code 0 for the Tavrel
// programs; a fatal error they name is such an exit), within a time limit and
// without a sanitizer report or a signal.
//
// The random cases come from a seeded generator; a failure names its seed and
// case. TV_DAMAGE_SEED (default 1), TV_DAMAGE_FIRST (default 0) and
// TV_DAMAGE_CASES (default 300, 100 in the sanitizer build) choose the
// cases; TV_DAMAGE_KEEP=DIR keeps the database of every failing case in
// DIR/case-N as it was before the programs ran; TV_DAMAGE_TRACE=1 prints
// each case's damage and how each run ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "file/types.h"
#include "tests/damage/case_settings.h"
#include "tests/damage/database_image.h"
#include "tests/damage/run_verdict.h"
#include "tests/damage/sample_images.h"
#include "tools/sampledb/record_fill.h"
#include "tools/sampledb/sample_database.h"

#ifndef TV_DAMAGE_DEFAULT_CASES
#define TV_DAMAGE_DEFAULT_CASES 300
#endif

namespace {

constexpr int program_time_limit_seconds = 10;

struct ProgramRun {
  const char* program;
  std::vector<std::string> args;
  std::string input;
  bool any_exit_code;  // tvdb reports damage by its exit code
};

std::string enters(int n) { return std::string(static_cast<std::size_t>(n), '\r'); }

// Inventory records for tvdb load, so that insertions and splits meet the
// damaged trees: copies of the sample's first item under new numbers, with
// descriptions that spread over the description index.
std::string inventory_load() {
  for (const RecordBatch& batch : sample_batches()) {
    if (batch.data_file != sample::inventory_file) continue;
    std::string records;
    for (int i = 0; i < 90; ++i) {
      RecordImage record = batch.records.front();
      put_number(record, TextField{0, 6}, 7000 + (i * 53) % 90);
      put_text(record, TextField{sample::inventory_description_position, sample::inventory_description_width},
               "LOADED " + std::to_string((i * 31) % 97));
      records.append(record.begin(), record.end());
    }
    return records;
  }
  return {};
}

// In this order on the same files, so that later runs meet what earlier ones
// wrote: the check first, on the damage as it was made. Renumbering (tvmend
// without automatic deletion) and the load add keys; tvmend with automatic
// deletion removes them.
const std::vector<ProgramRun>& program_runs() {
  static const std::vector<ProgramRun> runs = {
      {"tvdb", {"check"}, "", true},
      {"tvaudit", {"I"}, " " + enters(40), false},
      {"tvaudit", {"C"}, " " + enters(40), false},
      {"tvmend", {"C"}, " n" + enters(60), false},
      {"tvdb", {"load", "1"}, inventory_load(), true},
      {"tvmend", {"I"}, " y", false},
      {"tvmend", {"O"}, " n" + enters(60), false},
  };
  return runs;
}

std::string command_line(const ProgramRun& run) {
  std::string line = run.program;
  for (const std::string& a : run.args) line += " " + a;
  return line;
}

// Writes the damaged image into a fresh directory and runs every program on
// it. Empty when all ended well, otherwise every failure.
std::string run_programs_on(const DatabaseImage& image, const std::string& keep_as) {
  TempDir dir;
  write_database_image(image, dir.path());
  std::string failures;
  for (const ProgramRun& run : program_runs()) {
    ProgramResult result = run_program(program_path(run.program), run.args, dir.path(), run.input,
                                       program_time_limit_seconds);
    std::string verdict = judge_run(result, run.any_exit_code);
    if (!verdict.empty()) failures += command_line(run) + ": " + verdict + "\n";
    if (std::getenv("TV_DAMAGE_TRACE") != nullptr) {
      const std::string& out = result.output;
      std::printf("  %s -> %s\n", command_line(run).c_str(),
                  out.substr(out.size() > 70 ? out.size() - 70 : 0).c_str());
    }
  }
  const char* keep = std::getenv("TV_DAMAGE_KEEP");
  if (!failures.empty() && keep != nullptr && *keep != '\0') {
    std::string into = std::string(keep) + "/" + keep_as;
    std::filesystem::create_directories(into);
    write_database_image(image, into);
  }
  return failures;
}

TEST(DamageFuzz, NoDamageMakesAProgramCrashHangOrLeaveItsBuffers) {
  ASSERT_TRUE(std::filesystem::exists(program_path("tvaudit")));
  const std::uint64_t seed = environment_number("TV_DAMAGE_SEED", 1);
  const std::uint64_t first = environment_number("TV_DAMAGE_FIRST", 0);
  const std::uint64_t count = environment_number("TV_DAMAGE_CASES", TV_DAMAGE_DEFAULT_CASES);
  for (std::uint64_t n = first; n < first + count; ++n) {
    Rng rng(seed * 0x100000001B3ull + n);
    DatabaseImage image = rng.chance(50) ? sample_image() : grown_image();
    // Mostly one damage, sometimes two or three on top of each other.
    int damages = rng.chance(70) ? 1 : rng.chance(65) ? 2 : 3;
    std::string what;
    for (int d = 0; d < damages; ++d) what += "\n  " + apply_random_damage(image, rng);
    if (std::getenv("TV_DAMAGE_TRACE") != nullptr) std::printf("case %llu:%s\n", static_cast<unsigned long long>(n), what.c_str());
    std::string failures = run_programs_on(image, "case-" + std::to_string(n));
    if (!failures.empty())
      ADD_FAILURE() << "TV_DAMAGE_SEED=" << seed << " TV_DAMAGE_FIRST=" << n
                    << " TV_DAMAGE_CASES=1, damage:" << what << "\n" << failures;
  }
}

// Damage found by the random cases, and walks over files whose headers claim
// far more than the file holds, kept as fixed cases.
struct FixedCase {
  const char* name;
  std::function<void(DatabaseImage&)> apply;
};

void set_u32_at(DatabaseImage& image, const char* file, std::uint32_t at, std::uint32_t v) {
  Bytes& b = image.find(file)->bytes;
  ASSERT_LE(at + 4, b.size());
  put_u32(b.data() + at, v);
}

constexpr std::uint32_t near_2_31 = 0x7FFFFE00;  // a multiple of 512 and of many record lengths

const FixedCase fixed_cases[] = {
    {"data file whose used area reaches near 2^31, file short",
     [](DatabaseImage& db) {
       set_u32_at(db, "INVENT.DAT", 28, near_2_31);
       set_u32_at(db, "INVENT.DAT", 32, near_2_31);
       set_u32_at(db, "CUSTOMER.DAT", 28, 0x7FFFFFFF);
       set_u32_at(db, "CUSTOMER.DAT", 32, 0xFFFFFFFF);
     }},
    {"index file whose used area reaches near 2^31, file short",
     [](DatabaseImage& db) {
       for (const char* name : {"INVENT.IDX", "CUSTOMER.IDX", "OPERATOR.IDX"}) {
         set_u32_at(db, name, 28, near_2_31);
         set_u32_at(db, name, 32, near_2_31);
       }
     }},
    {"index used area near 2^31 and a leaf whose right link leads to itself",
     [](DatabaseImage& db) {
       set_u32_at(db, "INVENT.IDX", 28, near_2_31);
       set_u32_at(db, "INVENT.IDX", 32, near_2_31);
       Bytes& b = db.find("INVENT.IDX")->bytes;
       for (std::uint32_t p = 512; p + 512 <= b.size(); p += 512)
         if (b[p + 12] == 1) put_u32(b.data() + p, p);
     }},
    {"index used area near 2^31 and an interior entry leading to a leaf whose right link "
     "leads to itself",
     // Every search for a description in the second leaf moved right along
     // the cycle once per node the header's used area could hold (4 million
     // nodes, a minute per search), not per node of the file.
     [](DatabaseImage& db) {
       set_u32_at(db, "INVENT.IDX", 28, near_2_31 - 1);
       set_u32_at(db, "INVENT.IDX", 1024, 1024);        // first description leaf
       set_u32_at(db, "INVENT.IDX", 2048 + 14 + 33, 1024);  // root's entry for the second
     }},
    {"index used area near 2^31 and a root that lies beyond the file",
     [](DatabaseImage& db) {
       set_u32_at(db, "OPERATOR.IDX", 28, near_2_31);
       set_u32_at(db, "OPERATOR.IDX", 40, near_2_31 - 512);
     }},
};

TEST(DamageFixed, EachCaseEndsWell) {
  for (const FixedCase& c : fixed_cases) {
    DatabaseImage image = sample_image();
    c.apply(image);
    std::string failures = run_programs_on(image, "fixed");
    EXPECT_EQ(failures, "") << c.name;
  }
}

}  // namespace
