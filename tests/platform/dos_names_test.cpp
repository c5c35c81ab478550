// DOS names on a case-sensitive file system: separators, drive letters and
// case-insensitive lookup, one table over one small directory tree, then the
// opens, creations and replacements that go through the resolution.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/dos_names.h"
#include "platform/named_files.h"
#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

// The tree every case runs in (the working directory):
//   INVENT.DAT  invent.idx  CUST.DAT  twin.dat  TWIN.DAT
//   Tavrel/SUB.DAT   Tavrel/deep/LEAF.DAT
class DosNames : public ::testing::Test {
 protected:
  // Runs after the members are built, so the working directory is already the tree when a test
  // body starts.
  void SetUp() override {
    // Each file holds its own name as text, so reading one back shows which spelling was opened.
    for (const char* name : {"INVENT.DAT", "invent.idx", "CUST.DAT", "twin.dat", "TWIN.DAT"})
      write_file_text(dir.file(name), name);
    // The parent comes first, since mkdir creates a single level.
    ASSERT_EQ(mkdir(dir.file("Tavrel").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("Tavrel/deep").c_str(), 0755), 0);
    write_file_text(dir.file("Tavrel/SUB.DAT"), "sub");
    write_file_text(dir.file("Tavrel/deep/LEAF.DAT"), "leaf");
    // F: stands for the tree itself, so a name on F: and the same name without a drive reach the
    // same file.
    setenv("TAVREL_DRIVE_F", dir.path().c_str(), 1);
    // A value inherited from the environment would make the G: rows resolve instead of failing as
    // unmapped.
    unsetenv("TAVREL_DRIVE_G");
  }
  // The environment belongs to the whole process: left set, F: would still point at this test's
  // directory in later tests.
  void TearDown() override { unsetenv("TAVREL_DRIVE_F"); }

  TempDir dir;
  // Must stay below dir: members are initialised in declaration order and this one needs dir's
  // path. It is also destroyed first, while dir still exists.
  ScopedChdir inside{dir.path()};
};

// One lookup and its outcome. The path and exists fields are compared only when failure is none,
// so failing rows just fill them with "" and false.
struct NameCase {
  const char* name;
  NamePurpose purpose;
  FileFailure failure;   // none: found
  const char* path;      // expected path, "@" standing for the drive's directory
  bool exists;
};

constexpr NamePurpose existing = NamePurpose::existing;
constexpr NamePurpose create = NamePurpose::create;

// With create, exists tells reuse from a new name: "invent.dat" gives INVENT.DAT and true, while
// "TAVREL\\NEW.DAT" gives false, with the directory spelled as on disk and the last part as asked
// for.
const NameCase name_cases[] = {
    {"INVENT.DAT", existing, FileFailure::none, "INVENT.DAT", true},           // exact
    {"INVENT.IDX", existing, FileFailure::none, "invent.idx", true},           // lower case on disk
    {"Cust.Dat", existing, FileFailure::none, "CUST.DAT", true},               // mixed case in ZK$.P
    {"TWIN.DAT", existing, FileFailure::none, "TWIN.DAT", true},               // exact wins over variants
    {"Twin.Dat", existing, FileFailure::ambiguous_name, "", false},            // two variants, no exact
    {"Twin.Dat", create, FileFailure::ambiguous_name, "", false},
    {"MISSING.DAT", existing, FileFailure::no_such_file, "", false},
    {"MISSING.DAT", create, FileFailure::none, "MISSING.DAT", false},
    {"invent.dat", create, FileFailure::none, "INVENT.DAT", true},             // creation reuses the variant
    {"TAVREL\\SUB.DAT", existing, FileFailure::none, "Tavrel/SUB.DAT", true},  // directory in another case
    {"tavrel\\DEEP\\leaf.dat", existing, FileFailure::none, "Tavrel/deep/LEAF.DAT", true},
    {".\\TAVREL\\sub.dat", existing, FileFailure::none, "Tavrel/SUB.DAT", true},
    {"NOWHERE\\SUB.DAT", create, FileFailure::no_such_file, "", false},       // directories must exist
    {"TAVREL\\NEW.DAT", create, FileFailure::none, "Tavrel/NEW.DAT", false},
    {"F:\\TAVREL\\SUB.DAT", existing, FileFailure::none, "@/Tavrel/SUB.DAT", true},  // mapped drive
    {"f:\\tavrel\\sub.dat", existing, FileFailure::none, "@/Tavrel/SUB.DAT", true},
    {"F:INVENT.IDX", existing, FileFailure::none, "@/invent.idx", true},
    {"G:\\TAVREL\\SUB.DAT", existing, FileFailure::drive_not_mapped, "", false},      // unmapped drive
    {"G:\\TAVREL\\SUB.DAT", create, FileFailure::drive_not_mapped, "", false},
};

TEST_F(DosNames, TableOfNames) {
  for (const NameCase& c : name_cases) {
    // The purpose is part of the trace because some names, such as Twin.Dat, appear once for each
    // purpose.
    SCOPED_TRACE(std::string(c.name) + (c.purpose == create ? " (create)" : ""));
    const ResolvedName result = resolve_dos_name(c.name, c.purpose);
    EXPECT_EQ(result.failure.kind, c.failure);
    EXPECT_EQ(result.found, c.failure == FileFailure::none);
    if (!result.found) continue;
    std::string expected = c.path;
    // Only names with a drive expect the directory in front: "@/invent.idx" loses its "@" and
    // becomes the directory followed by "/invent.idx". Other names stay relative.
    if (expected[0] == '@') expected = dir.path() + expected.substr(1);
    EXPECT_EQ(result.path, expected);
    EXPECT_EQ(result.exists, c.exists);
  }
}

TEST_F(DosNames, FailureReasonsNameWhatToDo) {
  // The drive is given in lower case, yet the message and the variable in it use the capital
  // letter.
  const ResolvedName unmapped = resolve_dos_name("g:\\X.DAT", existing);
  EXPECT_EQ(file_failure_text(unmapped.failure),
            "drive G: is not mapped (set TAVREL_DRIVE_G to its directory)");
  const ResolvedName twins = resolve_dos_name("Twin.dat", existing);
  // Both spellings must appear, but their order is left open, as a directory listing has no fixed
  // order.
  const std::string text = file_failure_text(twins.failure);
  EXPECT_NE(text.find("twin.dat"), std::string::npos) << text;
  EXPECT_NE(text.find("TWIN.DAT"), std::string::npos) << text;
}

TEST_F(DosNames, OpensFindTheFileDosWouldHaveFound) {
  const int handle = os_file_open("f:\\Invent.Idx", ShareMode::shared);
  ASSERT_GE(handle, 0);
  char bytes[10] = {};
  EXPECT_EQ(os_file_read(handle, bytes, sizeof bytes), 10);
  // The ten bytes fill the buffer with no terminator, so the length is passed explicitly.
  EXPECT_EQ(std::string(bytes, 10), "invent.idx");
  EXPECT_EQ(os_file_close(handle), 0);

  // This spelling matches neither twin exactly, so there is no exact match to prefer.
  EXPECT_LT(os_file_open("twin.DAT", ShareMode::shared), 0);
  EXPECT_EQ(os_last_file_failure().kind, FileFailure::ambiguous_name);
  const int plain = os_file_open_reading("cust.dat");
  ASSERT_GE(plain, 0);
  EXPECT_EQ(os_file_read_ahead(plain, bytes, 8), 8);
  // Only eight bytes are compared; the last two still hold "dx" from the earlier read.
  EXPECT_EQ(std::string(bytes, 8), "CUST.DAT");
  EXPECT_LT(os_file_write(plain, "x", 1), 0);  // a plain read never writes
  EXPECT_EQ(os_file_close(plain), 0);
  EXPECT_LT(os_file_open_reading("NONE.DAT"), 0);
  EXPECT_EQ(os_last_file_failure().kind, FileFailure::no_such_file);
  // The name does match the directory Tavrel, so the failure is about its type and not a missing
  // file.
  EXPECT_LT(os_file_open("TAVREL", ShareMode::shared), 0);
  EXPECT_EQ(os_last_file_failure().kind, FileFailure::not_regular_file);
}

TEST_F(DosNames, HeldExclusiveIsReportedInUse) {
  const int holder = os_file_open("INVENT.DAT", ShareMode::exclusive);
  ASSERT_GE(holder, 0);
  // The other spelling resolves to the held file, so the exclusive hold applies to it as well.
  EXPECT_LT(os_file_open("invent.dat", ShareMode::shared), 0);
  EXPECT_EQ(os_last_file_failure().kind, FileFailure::in_use);
  // A creation must not empty a file another opener holds.
  EXPECT_LT(os_file_create("Invent.Dat"), 0);
  EXPECT_EQ(os_last_file_failure().kind, FileFailure::in_use);
  EXPECT_EQ(read_file_bytes(dir.file("INVENT.DAT")), to_bytes("INVENT.DAT"));
  EXPECT_EQ(os_file_close(holder), 0);
}

TEST_F(DosNames, CreationAndReplacementNeverAddACaseVariant) {
  // Resolves to the existing CUST.DAT and empties it. Without the emptying, writing "new" over the
  // old eight bytes would leave "newT.DAT".
  const int handle = os_file_create("cust.dat");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(os_file_write(handle, "new", 3), 3);
  // The fourth byte stays zero and ends the string for the comparison below.
  char back[4] = {};
  // The write left the position at 3, so reading from there would find the end of the file.
  EXPECT_EQ(os_file_seek(handle, 0), 0);  // a created file reads back what was written
  EXPECT_EQ(os_file_read(handle, back, 3), 3);
  EXPECT_STREQ(back, "new");
  EXPECT_EQ(os_file_sync(handle), 0);
  EXPECT_EQ(os_file_close(handle), 0);
  EXPECT_EQ(read_file_bytes(dir.file("CUST.DAT")), to_bytes("new"));
  EXPECT_FALSE(file_exists(dir.file("cust.dat")));

  write_file_text(dir.file("zk$.pp"), "replacement");
  // Both names are resolved: the source to zk$.pp and the target to CUST.DAT. The target keeps its
  // spelling on disk and the source name disappears.
  EXPECT_EQ(os_file_replace("ZK$.PP", "Cust.dat"), 0);
  EXPECT_EQ(read_file_bytes(dir.file("CUST.DAT")), to_bytes("replacement"));
  EXPECT_FALSE(file_exists(dir.file("zk$.pp")));
  // Takes the file's name, not the directory's. On POSIX a rename is sure to survive a crash only
  // once the directory itself is synced.
  EXPECT_EQ(os_sync_directory_of("CUST.DAT"), 0);

  EXPECT_EQ(os_file_remove("tavrel\\sub.DAT"), 0);
  EXPECT_FALSE(file_exists(dir.file("Tavrel/SUB.DAT")));
  // The first removal took the only variant, so the same name now finds nothing.
  EXPECT_LT(os_file_remove("tavrel\\sub.DAT"), 0);
  EXPECT_EQ(os_last_file_failure().kind, FileFailure::no_such_file);
}

}  // namespace
