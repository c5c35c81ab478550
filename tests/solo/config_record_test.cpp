// The configuration record's rewrite with the platform's faults armed: a
// record that could not be read is never written, and a write that fails
// half-way is undone.
#include "tools/solo/config_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "tests/solo/solo_harness.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::string_literals;

// The 14 bytes of name and NUL replace 14, so the length stays 300, and bytes 18 to 21 still hold
// "TER" and the NUL of the longer old name.
std::string slave_config() {
  std::string record = old_config();
  record.replace(4, 14, "NETWORK SLAVE\0"s);
  return record;
}

// nth counts from 1 among calls of the same operation, and count is how many in a row are struck:
// {write, 2, 2} hits the second and third writes.
struct Fault {
  FaultOperation operation;
  int nth;
  int count = 1;
  FaultKind kind = FaultKind::fail;
};

struct RewriteCase {
  const char* what;
  std::vector<Fault> faults;
  bool written;
  std::string after;
  std::string errors;
};

TEST(ConfigRecord, FailedTransfersLeaveTheRecordAsItWas) {
  // A short transfer moves half of what was asked, 147 of 294 bytes. The name, in bytes 4 to 17,
  // lies wholly within that half.
  const std::string half = "the write failed after 147 of 294 bytes";
  // The rewrite seeks once before reading and again before writing, so seek 1 spoils the read and
  // seek 2 the write. When write 2 fails, write 3 puts the old record back; only a fault on that
  // one too leaves the new name behind.
  const RewriteCase cases[] = {
      {"no fault", {}, true, slave_config(), ""},
      {"the open fails", {{FaultOperation::open, 1}}, false, old_config(),
       "tvsolo: cannot open SYSCONFG.REC: a simulated failure\n"},
      {"the seek before the read fails", {{FaultOperation::seek, 1}}, false, old_config(),
       "tvsolo: cannot read SYSCONFG.REC: the seek to its start failed\n"},
      {"the read fails", {{FaultOperation::read, 1}}, false, old_config(),
       "tvsolo: cannot read SYSCONFG.REC: the read failed after 0 of 294 bytes\n"},
      {"the read fails after a short one", {{FaultOperation::read, 1, 1, FaultKind::short_transfer},
                                            {FaultOperation::read, 2}},
       false, old_config(),
       "tvsolo: cannot read SYSCONFG.REC: the read failed after 147 of 294 bytes\n"},
      {"a short read is not the end of the file",
       {{FaultOperation::read, 1, 1, FaultKind::short_transfer}}, true, slave_config(), ""},
      {"a short write is continued", {{FaultOperation::write, 1, 1, FaultKind::short_transfer}},
       true, slave_config(), ""},
      {"the seek before the write fails", {{FaultOperation::seek, 2}}, false, old_config(),
       "tvsolo: cannot write SYSCONFG.REC: the seek to its start failed; the old record was put "
       "back\n"},
      {"the write fails", {{FaultOperation::write, 1}}, false, old_config(),
       "tvsolo: cannot write SYSCONFG.REC: the write failed after 0 of 294 bytes; the old record "
       "was put back\n"},
      // The new name reached the file in the first half: it is taken back.
      {"the write fails half-way", {{FaultOperation::write, 1, 1, FaultKind::short_transfer},
                                    {FaultOperation::write, 2}},
       false, old_config(),
       "tvsolo: cannot write SYSCONFG.REC: " + half + "; the old record was put back\n"},
      // Nothing can be done then but say so: the new name is in the file.
      {"the write fails half-way and the putting back fails",
       {{FaultOperation::write, 1, 1, FaultKind::short_transfer}, {FaultOperation::write, 2, 2}},
       false, slave_config(),
       "tvsolo: cannot write SYSCONFG.REC: " + half +
           "; putting the old record back failed too (the write failed after 0 of 294 bytes), so "
           "its register type may be half written\n"},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file_text(dir.file("SYSCONFG.REC"), old_config());
    // The function under test is given no path, so it has to run inside the directory that holds
    // the record.
    ScopedChdir in(dir.path());
    clear_faults();
    // Arming comes after the record is laid down, and clearing before it is read back, so neither
    // step can meet a fault meant for the rewrite.
    for (const Fault& f : c.faults) inject_faults(f.operation, f.nth, f.count, f.kind);
    testing::internal::CaptureStderr();
    const bool written = write_register_type_name("NETWORK SLAVE");
    const std::string errors = testing::internal::GetCapturedStderr();
    clear_faults();
    EXPECT_EQ(written, c.written);
    // All 300 bytes are compared, so a change to the 6 beyond the rewritten 294 shows as well.
    EXPECT_EQ(read_file_bytes(dir.file("SYSCONFG.REC")), to_bytes(c.after));
    EXPECT_EQ(errors, c.errors);
  }
}

}  // namespace
