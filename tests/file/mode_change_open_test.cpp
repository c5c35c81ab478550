// An open whose mode differs from the one stored in the file stores its mode
// and nothing else: the file afterwards holds every byte that others wrote
// before, and the header image holds what the file holds.
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>

#include "file/io_status.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "platform/os_files.h"
#include "tests/file/file_fixture.h"
#include "tests/support/other_program.h"

namespace {

using ModeChangeTest = FileLayerTest;

// The bytes of `after` that differ from `before`, as "offset before>after; ".
std::string changed_bytes(const Bytes& before, const Bytes& after) {
  std::string text;
  if (before.size() != after.size())
    text += "length " + std::to_string(before.size()) + ">" + std::to_string(after.size()) + "; ";
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] != after[i])
      text += std::to_string(i) + " " + std::to_string(before[i]) + ">" + std::to_string(after[i]) + "; ";
  }
  return text;
}

// The header images of a file's blocks, encoded, beside its first bytes on disk.
std::string image_and_disk_differ(const std::string& path, FileNumber host) {
  const Bytes disk = read_file_bytes(path);
  const int members = control_blocks[host].header_image.member_count;
  Bytes image(static_cast<std::size_t>(file_header_size) * (members + 1));
  for (int k = 0; k <= members; ++k)
    encode_file_header(control_blocks[host + k].header_image, image.data() + file_header_size * k);
  return changed_bytes(Bytes(disk.begin(), disk.begin() + static_cast<long>(image.size())), image);
}

struct ModeCase {
  const char* what;
  bool index;              // an index file with two further members rather than a data file
  FileNumber number;       // 0: the file is file 0 itself, whose handle holds the locks
  std::uint16_t stored;    // the mode in the file
  std::uint16_t asked;     // the mode of the open
  bool without_file0 = false;  // file 0 closed again before the open: no lock space
};

// Another open (a register beside us) changes the counts in the file; then
// an open in another mode: every header byte but the mode's two stays as the
// file held it, one write is made, and the image is the file's.
TEST_F(ModeChangeTest, AModeChangingOpenWritesTheModeAloneOverWhatOthersWrote) {
  const ModeCase cases[] = {
      {"shared data file, file 3", false, 3, 1, 3},
      {"shared data file, file 0", false, 0, 3, 1},
      {"shared index file, file 3", true, 3, 1, 3},
      {"shared index file, file 0", true, 0, 3, 1},
      {"exclusive data file", false, 3, 1, 2},
      {"exclusive index file", true, 3, 3, 0},
      {"shared data file, no file 0", false, 3, 1, 3, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    const std::string file0 = here.file("F0");
    ASSERT_EQ(create_data_file(file0, {100, 0, 1}), "");
    const std::string path = here.file("F");
    if (c.index) {
      IndexFileGeometry geometry{512, 2048, c.stored, {}};
      for (int k = 0; k < 3; ++k) geometry.members.push_back({static_cast<std::int16_t>(8 + k), 0, 0});
      ASSERT_EQ(create_index_file(path, geometry), "");
    } else {
      ASSERT_EQ(create_data_file(path, {100, 1000, c.stored}), "");
    }
    // The other register's open is long done; since then it has handed out
    // records (and, in an index file, keys and nodes) through its own handle.
    ASSERT_EQ(file_open(0, file0.c_str(), 1), 0);
    if (c.index) {
      patch_header(path, 0, [](FileHeader& h) { h.last_used_byte = 4095; h.physical_end = 6143; });
      patch_header(path, 1, [](FileHeader& h) { h.entry_count = 77; h.root_node = 1536; });
      patch_header(path, 2, [](FileHeader& h) { h.entry_count = 78; h.root_node = 2048; });
    } else {
      ASSERT_EQ(file_open(5, path.c_str(), c.stored), 0);
      for (int i = 0; i < 3; ++i) {
        const RecordOffset slot = data_new_record(5);
        ASSERT_NE(slot, 0u);
        ASSERT_EQ(unlock_record(slot, &control_blocks[5]), 0);
      }
      ASSERT_EQ(data_release_record(5, 300), 0);
      ASSERT_EQ(file_close(5), 0);
    }
    if (c.number == 0 || c.without_file0) {
      ASSERT_EQ(file_close(0), 0);
    }
    Bytes expected = read_file_bytes(path);
    FileHeader stored;
    decode_file_header(expected.data(), stored);
    ASSERT_EQ(stored.file_mode, c.stored);
    stored.file_mode = c.asked;
    encode_file_header(stored, expected.data());

    clear_faults();
    ASSERT_EQ(file_open(c.number, path.c_str(), c.asked), 0) << io_status;
    EXPECT_EQ(fault_call_count(FaultOperation::write), 1);
    EXPECT_EQ(changed_bytes(expected, read_file_bytes(path)), "");
    EXPECT_EQ(image_and_disk_differ(path, c.number), "");
    EXPECT_EQ(control_blocks[c.number].header_image.file_mode, c.asked);
    if (c.asked & mode_shared) {
      EXPECT_EQ(region_lock_holds(lock_position(c.number, 0, 1)), 0) << "header lock kept";
    }
    ASSERT_EQ(file_close(c.number), 0);
    if (c.number != 0 && !c.without_file0) {
      ASSERT_EQ(file_close(0), 0);
    }
  }
}

// Another program holds the header lock all the while: the open waits as the
// header lock waits everywhere, then fails with the busy status, leaving the
// file as it was, its handle closed and its blocks free.
TEST_F(ModeChangeTest, AHeaderLockHeldElsewhereFailsTheOpenAfterTheRetries) {
  struct BusyCase {
    const char* what;
    bool index;
    FileNumber number;
    std::int16_t busy;
  };
  const BusyCase cases[] = {
      {"data file", false, 3, status::record_locked},
      {"index file", true, 3, status::node_locked},
      {"file 0 itself", false, 0, status::record_locked},
  };
  const std::string file0 = data_file("F0", 100, 0, 1);
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.number == 0 ? file0 : c.index ? index_file("I", 3, 512, 1) : data_file("D", 100, 1000, 1);
    OtherProgram other;
    ASSERT_TRUE(other.running());
    const int handle = other.open(file0, ShareMode::shared);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(other.lock(handle, lock_position(c.number, 0, 1)), 0);
    if (c.number != 0) {
      ASSERT_EQ(file_open(0, file0.c_str(), 1), 0);
    }
    const Bytes before = read_file_bytes(path);
    const int handles_before = open_handle_count;

    clear_faults();
    EXPECT_EQ(file_open(c.number, path.c_str(), 3), c.busy);
    EXPECT_EQ(io_status, c.busy);
    // Where locks bind transfers (TAVREL_TEST_MANDATORY_LOCKS=1) file 0's
    // header lock is a byte of the header its open reads first: that read is
    // refused, busy, before any lock is tried.
    const char* bound = std::getenv("TAVREL_TEST_MANDATORY_LOCKS");
    const bool header_read_refused = c.number == 0 && bound != nullptr && std::string(bound) == "1";
    EXPECT_EQ(fault_call_count(FaultOperation::lock), header_read_refused ? 0 : 3002);
    EXPECT_EQ(fault_call_count(FaultOperation::write), 0);
    EXPECT_EQ(fault_call_count(FaultOperation::close), 1);
    EXPECT_EQ(open_handle_count, handles_before);
    for (int k = 0; k <= (c.index ? 2 : 0); ++k) {
      EXPECT_EQ(control_blocks[c.number + k].block_state, block_free);
    }
    EXPECT_EQ(changed_bytes(before, read_file_bytes(path)), "");

    // Once the other program lets go, the same open goes through.
    ASSERT_EQ(other.unlock(handle, lock_position(c.number, 0, 1)), 0);
    EXPECT_EQ(file_open(c.number, path.c_str(), 3), 0);
    EXPECT_EQ(header_in_file(path).file_mode, 3);
    ASSERT_EQ(file_close(c.number), 0);
    if (c.number != 0) {
      ASSERT_EQ(file_close(0), 0);
    }
    other.finish();
    // The next case starts from the stored mode 1 again.
    patch_header(path, 0, [](FileHeader& h) { h.file_mode = 1; });
  }
}

// A failed re-read or mode write gives its status, releases the header lock
// and closes the handle.
TEST_F(ModeChangeTest, AFailedReReadOrModeWriteFailsTheOpenAndLetsTheLockGo) {
  struct FailureCase {
    const char* what;
    FaultOperation operation;
    int nth;
    std::int16_t expected;
  };
  const FailureCase cases[] = {
      {"re-read", FaultOperation::read, 2, status::short_read},
      {"mode write", FaultOperation::write, 1, status::short_write},
  };
  const std::string file0 = data_file("F0", 100, 0, 1);
  const std::string data = data_file("D", 100, 1000, 1);
  ASSERT_EQ(file_open(0, file0.c_str(), 1), 0);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = read_file_bytes(data);
    const int handles_before = open_handle_count;
    clear_faults();
    inject_fault(c.operation, c.nth);
    EXPECT_EQ(file_open(3, data.c_str(), 3), c.expected);
    clear_faults();
    EXPECT_EQ(control_blocks[3].block_state, block_free);
    EXPECT_EQ(open_handle_count, handles_before);
    EXPECT_EQ(region_lock_holds(lock_position(3, 0, 1)), 0);
    EXPECT_EQ(changed_bytes(before, read_file_bytes(data)), "");
  }
}

}  // namespace
