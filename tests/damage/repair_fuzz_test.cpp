// Randomly damaged copies of the sample database (and of the grown sample
// with several tree levels) brought back to sound with
// the technician's commands alone: tvdb repair (again with
// --trust-parameter-file when it asks whose record length is right), then the
// tvdb delete commands it prints for records left out on a key collision,
// must end with tvdb check finding nothing. Damage to the parameter file is not
// drawn: no command repairs ZK$.P, which is the description of the database.
//
// TV_REPAIR_CASES sets how many cases run (TV_DAMAGE_SEED is shared with the
// other damage test); a failure names its case so it can be run alone with
// TV_REPAIR_FIRST and TV_REPAIR_CASES=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tests/damage/case_settings.h"
#include "tests/damage/database_image.h"
#include "tests/damage/run_verdict.h"
#include "tests/damage/sample_images.h"

#ifndef TV_REPAIR_DEFAULT_CASES
#define TV_REPAIR_DEFAULT_CASES 60
#endif

namespace {

constexpr int repair_time_limit_seconds = 20;

// The "tvdb delete F @O" commands a repair printed for records it left out.
std::vector<std::vector<std::string>> delete_commands(const std::string& output) {
  std::vector<std::vector<std::string>> commands;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("or delete it:  tvdb delete ");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at + 21));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    if (args.size() == 3) commands.push_back(args);
  }
  return commands;
}

// Empty when the commands brought the directory's database to sound.
std::string bring_to_sound(const std::string& dir) {
  std::string log;
  const auto run = [&](const std::vector<std::string>& args) {
    ProgramResult result = run_program(program_path("tvdb"), args, dir, "", repair_time_limit_seconds);
    std::string line = "tvdb";
    for (const std::string& a : args) line += " " + a;
    log += line + " -> " + std::to_string(result.exit_code) + "\n" + result.output + result.errors;
    const std::string verdict = judge_run(result, true);
    if (!verdict.empty()) log += "  BAD END: " + verdict + "\n";
    return result;
  };
  ProgramResult repaired = run({"repair"});
  // A record length that differs from the parameter file's is left to the
  // technician, who here takes the parameter file's word.
  if (repaired.errors.find("--trust-parameter-file") != std::string::npos)
    repaired = run({"repair", "--force", "--trust-parameter-file"});
  for (const std::vector<std::string>& command : delete_commands(repaired.output)) run(command);
  const ProgramResult checked = run({"check"});
  if (checked.exit_code == 0 && log.find("BAD END") == std::string::npos) return {};
  return log;
}

TEST(RepairFuzz, EveryDamageEndsSoundWithRepairAndTheCommandsItPrints) {
  ASSERT_TRUE(file_exists(program_path("tvdb")));
  const std::uint64_t seed = environment_number("TV_DAMAGE_SEED", 1);
  const std::uint64_t first = environment_number("TV_REPAIR_FIRST", 0);
  const std::uint64_t count = environment_number("TV_REPAIR_CASES", TV_REPAIR_DEFAULT_CASES);
  for (std::uint64_t n = first; n < first + count; ++n) {
    Rng rng(seed * 0x9E3779B97F4A7C15ull + n);
    DatabaseImage image = rng.chance(50) ? sample_image() : grown_image();
    const Bytes parameters = image.parameter_file()->bytes;
    std::string what;
    const int damages = rng.chance(70) ? 1 : 2;
    for (int d = 0; d < damages; ++d) what += "\n  " + apply_random_damage(image, rng);
    if (image.parameter_file()->bytes != parameters) continue;  // ZK$.P is no repair's to make
    TempDir dir;
    write_database_image(image, dir.path());
    const std::string failure = bring_to_sound(dir.path());
    if (!failure.empty())
      ADD_FAILURE() << "TV_DAMAGE_SEED=" << seed << " TV_REPAIR_FIRST=" << n << " TV_REPAIR_CASES=1, damage:" << what
                    << "\n" << failure;
  }
}

}  // namespace
