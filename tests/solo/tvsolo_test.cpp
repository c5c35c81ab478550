// tvsolo end to end: each case lays out a database directory, runs the
// program there and compares its output and the whole directory afterwards
// byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/solo/solo_harness.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace std::string_literals;

const std::string banner =
    "\nTVSOLO 1.0 -- Tavrel network redirection utility.\n"
    "Will reset Tavrel to single user mode.\n"
    "Other register types: M (network master), Y (submaster), Z (slave).\n"
    "Usage: TVSOLO [S]\n";
const std::string reset_failed =
    "Unable to reset! Please check files ZK$ZK$.P and ZK$POS.P exisit.\n";
const std::string no_config_record =
    "\nCould not change your Tavrel's system configuration record.\n"
    "You should run your Tavrel's ADM module SysConfig form now to\n"
    "have your Register-Type and Master/Submaster-Drive-Path changed\n"
    "to make Tavrel operates correctly.\n";
const std::string done =
    "Please check your Tavrel's system configuration form in ADM\n"
    "module for correct Register-Type and Master/Submaster-Drive-Path\n\n";

// Templates with every placeholder, CR LF line ends, NUL, 0xFF, a DOS end of
// file mark and '$' (which is not a placeholder).
const std::string main_template = "ZK$INV.DAT 1 #%\r\n@ZK$INV.IDX @@2 %#\r\n\0\xFF#@%\x1A"s;
std::string main_expanded(char a, char b) {
  return "ZK$INV.DAT 1 "s + a + b + "\r\nZK$INV.IDX 2 " + b + a + "\r\n\0\xFF"s + a + b + "\x1A";
}
const std::string pos_template = "POS.DAT #\n@@@\nmode=%\n";
std::string pos_expanded(char a, char b) { return "POS.DAT "s + a + "\n\nmode=" + b + "\n"; }

std::string config_with(const std::string& name) {
  std::string record = old_config();
  record.replace(4, name.size() + 1, name + '\0');
  return record;
}

DirectoryPicture installation() {
  return {
      {"ZK$ZK$.P", main_template},  {"ZK$POS.P", pos_template},
      {"ZK$.P", "old main\n"},      {"POS.P", "old pos\n"},
      {"ZK$HOST.P", "old host\n"},  {"ZK$HOST.PP", "new host\n"},
      {"ZK$UPDAT.P", "old update\n"},  // no replacement: removed
      {"RSI.PP", "new rsi\n"},         // no file in use: the replacement is put in place
      {"SYSCONFG.REC", old_config()}, {"OTHER.DAT", "not ours\0\xFF"s},
  };
}

DirectoryPicture reset_to(char a, char b, const std::string& name) {
  return {
      {"ZK$ZK$.P", main_template},    {"ZK$POS.P", pos_template},
      {"ZK$.P", main_expanded(a, b)}, {"POS.P", pos_expanded(a, b)},
      {"ZK$HOST.P", "new host\n"},    {"RSI.P", "new rsi\n"},
      {"SYSCONFG.REC", config_with(name)}, {"OTHER.DAT", "not ours\0\xFF"s},
  };
}
const DirectoryPicture single_user = reset_to('0', '0', "SINGLE USER");

DirectoryPicture with(DirectoryPicture picture, const DirectoryPicture& changes) {
  for (const auto& [name, contents] : changes) picture[name] = contents;
  return picture;
}
DirectoryPicture without(DirectoryPicture picture, std::initializer_list<const char*> names) {
  for (const char* name : names) picture.erase(name);
  return picture;
}

struct SoloCase {
  const char* what;
  std::vector<std::string> args;
  DirectoryPicture before;
  DirectoryPicture after;
  std::string output;
  std::optional<std::uint64_t> file_size_limit = {};
};

void check(const SoloCase& c) {
  SCOPED_TRACE(c.what);
  if (c.file_size_limit && !file_size_limits_work()) return;
#ifdef _WIN32
  // Symbolic links (to a device that is always full) need privileges there.
  for (const auto& [name, contents] : c.before)
    if (contents.rfind("<link to ", 0) == 0) return;
#endif
  TempDir dir;
  create_entries(dir.path(), c.before);
  const SoloRun run = run_in(program_path("tvsolo"), c.args, dir.path(), c.file_size_limit);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, c.output);
  EXPECT_EQ(picture_of(dir.path()), c.after);
}

TEST(Tvsolo, ArgumentChoosesRegisterType) {
  const DirectoryPicture master = reset_to('3', '1', "NETWORK MASTER");
  const DirectoryPicture submaster = reset_to('3', '1', "NETWORK SUBMASTER");
  const DirectoryPicture slave = reset_to('3', '1', "NETWORK SLAVE");
  const SoloCase cases[] = {
      {"no argument", {}, installation(), single_user, banner + done},
      {"S", {"S"}, installation(), single_user, banner + done},
      {"empty argument", {""}, installation(), single_user, banner + done},
      {"lower-case s", {"s"}, installation(), single_user, banner + done},
      {"unknown letter", {"X"}, installation(), single_user, banner + done},
      {"lower-case m is not master", {"m"}, installation(), single_user, banner + done},
      {"M", {"M"}, installation(), master, banner + done},
      {"only the first character counts", {"Master"}, installation(), master, banner + done},
      {"Y", {"Y"}, installation(), submaster, banner + done},
      {"Z", {"Z"}, installation(), slave, banner + done},
      {"only the first argument counts", {"Z", "M"}, installation(), slave, banner + done},
  };
  for (const SoloCase& c : cases) check(c);
}

TEST(Tvsolo, TemplateSizesAndContents) {
  std::string largest;
  std::string largest_expanded;
  for (int i = 0; i < 2048; ++i) {
    const char byte = static_cast<char>(i % 256);
    largest += byte;
    if (byte == '#' || byte == '%') largest_expanded += '0';
    else if (byte != '@') largest_expanded += byte;
  }
  const DirectoryPicture unchanged = installation();
  const SoloCase cases[] = {
      {"smallest template, 10 bytes", {},
       with(installation(), {{"ZK$ZK$.P", "#%@abcdefg"}}),
       with(single_user, {{"ZK$ZK$.P", "#%@abcdefg"}, {"ZK$.P", "00abcdefg"}}),
       banner + done},
      {"largest template, 2048 bytes of every value", {},
       with(installation(), {{"ZK$POS.P", largest}}),
       with(single_user, {{"ZK$POS.P", largest}, {"POS.P", largest_expanded}}), banner + done},
      {"placeholders only for the path give an empty file", {},
       with(installation(), {{"ZK$ZK$.P", "@@@@@@@@@@"}}),
       with(single_user, {{"ZK$ZK$.P", "@@@@@@@@@@"}, {"ZK$.P", ""}}), banner + done},
      {"9-byte main template is refused", {}, with(installation(), {{"ZK$ZK$.P", "#%@abcdef"}}),
       with(unchanged, {{"ZK$ZK$.P", "#%@abcdef"}}), banner + reset_failed},
      {"2049-byte main template is refused", {},
       with(installation(), {{"ZK$ZK$.P", largest + "x"}}),
       with(unchanged, {{"ZK$ZK$.P", largest + "x"}}), banner + reset_failed},
      {"9-byte POS template is refused after ZK$.PP was made", {},
       with(installation(), {{"ZK$POS.P", "123456789"}}),
       with(unchanged, {{"ZK$POS.P", "123456789"}, {"ZK$.PP", main_expanded('0', '0')}}),
       banner + reset_failed},
  };
  for (const SoloCase& c : cases) check(c);
}

TEST(Tvsolo, MissingFiles) {
  const SoloCase cases[] = {
      {"main template missing", {}, without(installation(), {"ZK$ZK$.P"}),
       without(installation(), {"ZK$ZK$.P"}), banner + reset_failed},
      {"POS template missing", {}, without(installation(), {"ZK$POS.P"}),
       with(without(installation(), {"ZK$POS.P"}), {{"ZK$.PP", main_expanded('0', '0')}}),
       banner + reset_failed},
      {"POS.PP cannot be created", {}, with(installation(), {{"POS.PP", "<dir>"}}),
       with(installation(), {{"POS.PP", "<dir>"}, {"ZK$.PP", main_expanded('0', '0')}}),
       banner + reset_failed},
      {"no configuration record: parameter files are still reset", {"Y"},
       without(installation(), {"SYSCONFG.REC"}),
       without(reset_to('3', '1', "NETWORK SUBMASTER"), {"SYSCONFG.REC"}),
       banner + no_config_record},
      {"short configuration record is not made up to its full size", {},
       with(installation(), {{"SYSCONFG.REC", "0123456789"}}),
       with(single_user, {{"SYSCONFG.REC", "0123456789"}}), banner + no_config_record},
      {"no parameter files in use yet", {},
       without(installation(), {"ZK$.P", "POS.P", "ZK$HOST.P", "ZK$UPDAT.P"}), single_user,
       banner + done},
  };
  for (const SoloCase& c : cases) check(c);
}

DirectoryPicture in_lower_case(const DirectoryPicture& picture) {
  DirectoryPicture lowered;
  for (const auto& [name, contents] : picture) {
    std::string low = name;
    for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    lowered[low] = contents;
  }
  return lowered;
}

// Copied off a DOS disk, every name is in lower case: the files are found and
// replaced under their own names, and no upper-case twin is made (only RSI.P,
// which did not exist in any case, takes the name as the program writes it).
TEST(Tvsolo, NamesInAnotherCaseAreTheFilesDosWouldFind) {
  DirectoryPicture after = in_lower_case(single_user);
  after.erase("rsi.p");
  after["RSI.P"] = "new rsi\n";
  check({"every name in lower case", {}, in_lower_case(installation()), after, banner + done});
}

TEST(Tvsolo, AFileThatCannotBeUsedIsNamedOnStandardError) {
  struct Row {
    DirectoryPicture before;
    std::string errors;
  };
  const Row rows[] = {
      {without(installation(), {"ZK$ZK$.P"}), "tvsolo: cannot read ZK$ZK$.P: no such file\n"},
      {with(installation(), {{"POS.PP", "<dir>"}}), "tvsolo: cannot write POS.PP: not a regular file\n"},
      {without(installation(), {"SYSCONFG.REC"}), "tvsolo: cannot open SYSCONFG.REC: no such file\n"},
      {with(installation(), {{"ZK$HOST.PP", "<dir>"}}),
       "tvsolo: cannot flush ZK$HOST.PP: not a regular file; ZK$HOST.P is kept\n"},
      {installation(), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.errors);
    TempDir dir;
    create_entries(dir.path(), row.before);
    EXPECT_EQ(run_program(program_path("tvsolo"), {}, dir.path(), "", 60).errors, row.errors);
  }
}

// A disk that fills up while a target is written must not leave a truncated
// parameter file in place of a good one.
TEST(Tvsolo, FullDiskLeavesParameterFilesAlone) {
  const std::string long_main = main_template + std::string(200, 'x') + "\r\n";
  const std::string long_pos = pos_template + std::string(200, 'y') + "\n";
  const SoloCase cases[] = {
      {"short write of ZK$.PP", {}, with(installation(), {{"ZK$ZK$.P", long_main}}),
       with(installation(), {{"ZK$ZK$.P", long_main}}), banner + reset_failed, 64},
      {"short write of POS.PP keeps the finished ZK$.PP", {},
       with(installation(), {{"ZK$POS.P", long_pos}}),
       with(installation(), {{"ZK$POS.P", long_pos}, {"ZK$.PP", main_expanded('0', '0')}}),
       banner + reset_failed, 64},
      {"a device in place of the target is not written, nor removed", {},
       with(installation(), {{"ZK$.PP", "<link to /dev/full>"}}),
       with(installation(), {{"ZK$.PP", "<link to /dev/full>"}}), banner + reset_failed},
      {"a limit the targets fit under changes nothing", {}, installation(), single_user,
       banner + done, 4096},
  };
  for (const SoloCase& c : cases) check(c);
}

// A replacement that exists but cannot be moved in must not cost the file in
// use, which is never removed before its replacement takes its name.
TEST(Tvsolo, ReplacementThatCannotBeMovedInKeepsTheOldFile) {
  check({"ZK$HOST.PP is a directory", {}, with(installation(), {{"ZK$HOST.PP", "<dir>"}}),
         with(single_user, {{"ZK$HOST.P", "old host\n"}, {"ZK$HOST.PP", "<dir>"}}),
         banner + done});
}

struct CaseWithErrors {
  const char* what;
  DirectoryPicture before;
  DirectoryPicture after;
  std::string output;
  std::string errors;
  // A file made read-only before the run; such a file stops only a user
  // other than root (POSIX), so the case is skipped elsewhere.
  const char* read_only = nullptr;
};

void check(const CaseWithErrors& c) {
  SCOPED_TRACE(c.what);
#ifdef _WIN32
  if (c.read_only != nullptr) return;
  for (const auto& [name, contents] : c.before)
    if (contents.rfind("<link to ", 0) == 0) return;
#else
  if (c.read_only != nullptr && ::geteuid() == 0) return;
#endif
  TempDir dir;
  create_entries(dir.path(), c.before);
  if (c.read_only != nullptr)
    std::filesystem::permissions(dir.file(c.read_only), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
  const ProgramResult run = run_program(program_path("tvsolo"), {}, dir.path(), "", 60);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, c.output);
  EXPECT_EQ(run.errors, c.errors);
  EXPECT_EQ(picture_of(dir.path()), c.after);
}

// The register type is written only over a whole record that was read; in
// every other case the operator is asked to set it by hand, the record keeps
// every byte it had, and the program still ends with 0, as it does when the
// templates cannot be used.
TEST(Tvsolo, ConfigurationRecordThatCannotBeReadIsLeftAsItWas) {
  const std::string whole = old_config().substr(0, 294);
  const std::string short_by_one = old_config().substr(0, 293);
  const auto record = [](const std::string& contents) {
    return DirectoryPicture{{"SYSCONFG.REC", contents}};
  };
  const CaseWithErrors cases[] = {
      {"a directory in its place", with(installation(), record("<dir>")),
       with(single_user, record("<dir>")), banner + no_config_record,
       "tvsolo: cannot open SYSCONFG.REC: not a regular file\n"},
      {"an empty file", with(installation(), record("")), with(single_user, record("")),
       banner + no_config_record,
       "tvsolo: cannot read SYSCONFG.REC: it holds only 0 bytes, the record takes 294\n"},
      {"one byte short of a record", with(installation(), record(short_by_one)),
       with(single_user, record(short_by_one)), banner + no_config_record,
       "tvsolo: cannot read SYSCONFG.REC: it holds only 293 bytes, the record takes 294\n"},
      {"a read-only file", installation(), with(single_user, record(old_config())), banner + no_config_record, "tvsolo: cannot open SYSCONFG.REC: permission denied\n",
       "SYSCONFG.REC"},
      {"exactly one record", with(installation(), record(whole)),
       with(single_user, record(config_with("SINGLE USER").substr(0, 294))), banner + done, ""},
  };
  for (const CaseWithErrors& c : cases) check(c);
}

// A replacement that cannot be put on disk first is not moved in: after a
// crash the name could hold an empty file where the old one was.
TEST(Tvsolo, ReplacementThatCannotBeFlushedKeepsTheOldFile) {
  check(CaseWithErrors{"ZK$HOST.PP is a device", with(installation(), {{"ZK$HOST.PP", "<link to /dev/null>"}}),
         with(single_user, {{"ZK$HOST.P", "old host\n"}, {"ZK$HOST.PP", "<link to /dev/null>"}}),
         banner + done, "tvsolo: cannot flush ZK$HOST.PP: not a regular file; ZK$HOST.P is kept\n"});
}

}  // namespace
