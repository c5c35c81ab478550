// A record read from a data file that nobody else may write is copied out of
// the handle's mapping, past the handle's read path. It must make every
// check the read path makes (the position against the used area and the
// file's real end), answer from the writes held while flushes are deferred
// rather than from the mapping, which does not show them, and end a read
// failure or a file cut behind the handle in a short read, as the read path
// does, never in a crash or in bytes the file no longer has.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "file/io_status.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "tests/file/file_fixture.h"
#include "tests/support/mapped_bytes.h"

namespace {

constexpr std::uint16_t record_length = 100;
// Some 400 KB: several times the handle's read-ahead buffer, so that reads
// far apart are scattered reads, after enough of which the handle maps the file.
constexpr int record_count = 4000;
constexpr RecordOffset first_record = 200;

RecordOffset record_at(int k) { return first_record + static_cast<RecordOffset>(k) * record_length; }
std::uint8_t fill_of(int k) { return static_cast<std::uint8_t>(k % 250 + 1); }

class RecordInPlaceTest : public FileLayerTest {
 protected:
  void TearDown() override {
    os_set_flush_deferred(false);
    FileLayerTest::TearDown();
  }
  // Data file 1 exclusive, full of records, its handle mapping it; file 0
  // carries the locks.
  void open_mapped(const std::string& name) {
    ASSERT_EQ(file_open(0, data_file("F" + name, 50, 0, 0).c_str(), 0), 0);
    path = data_file("D" + name, record_length, 1000, 0);
    ASSERT_EQ(file_open(1, path.c_str(), 0), 0);
    std::uint8_t record[record_length];
    for (int k = 0; k < record_count; ++k) {
      const RecordOffset slot = data_new_record(1);
      ASSERT_EQ(slot, record_at(k));
      std::memset(record, fill_of(k), sizeof record);
      ASSERT_EQ(data_write_record(1, slot, record), 0);
      ASSERT_EQ(unlock_record(slot, &control_blocks[1]), 0);
    }
    for (int i = 0; i < 2100; ++i)
      ASSERT_EQ(data_read_record(1, record_at(i % 2 == 0 ? 0 : record_count - 1), record), 0);
    ASSERT_GT(mapped_bytes(path), 0u) << "the handle did not map the data file";
  }
  std::string path;
};

TEST_F(RecordInPlaceTest, ReadsMakeTheReadPathsChecksAndSeeHeldWrites) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> before;  // done to the open set before the read
    RecordOffset offset;
    std::int16_t expected;
    int fill;  // of every byte read, when expected is 0
  } cases[] = {
      {"a record the mapping holds", nullptr, record_at(1234), status::ok, fill_of(1234)},
      {"the first record", nullptr, record_at(0), status::ok, fill_of(0)},
      {"the last record, in the page the mapping cannot vouch for", nullptr, record_at(record_count - 1),
       status::ok, fill_of(record_count - 1)},
      {"offset zero", nullptr, 0, status::offset_zero, 0},
      {"past the used area", nullptr, record_at(record_count), status::offset_past_end, 0},
      {"past the largest offset", nullptr, largest_file_offset + 1, status::offset_past_end, 0},
      {"inside the used area the header claims, past the file's end",
       [](const std::string&) { control_blocks[1].header_image.last_used_byte += 3'000'000; },
       record_at(record_count) + 2'000'000, status::short_read, 0},
      {"a record rewritten while its writes are held",
       [](const std::string& path) {
         os_set_flush_deferred(true);
         std::uint8_t record[record_length];
         std::memset(record, 0xEE, sizeof record);
         ASSERT_EQ(data_write_record(1, record_at(1234), record), 0);
         EXPECT_EQ(read_file_bytes(path)[record_at(1234)], fill_of(1234)) << "the write was not held";
       },
       record_at(1234), status::ok, 0xEE},
      {"a record the held writes leave as it was, beside one they changed",
       [](const std::string&) {
         os_set_flush_deferred(true);
         std::uint8_t record[record_length];
         std::memset(record, 0xEE, sizeof record);
         ASSERT_EQ(data_write_record(1, record_at(1235), record), 0);
       },
       record_at(1234), status::ok, fill_of(1234)},
      {"a record past a cut behind the handle",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_RDWR);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, record_at(2000) / 4096 * 4096), 0);
         ASSERT_EQ(close(fd), 0);
       },
       record_at(3000), status::short_read, 0},
      {"a record before a cut behind the handle",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_RDWR);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, record_at(2000) / 4096 * 4096), 0);
         ASSERT_EQ(close(fd), 0);
         std::uint8_t record[record_length];
         EXPECT_EQ(data_read_record(1, record_at(3000), record), status::short_read);
       },
       record_at(10), status::ok, fill_of(10)},
      {"a failed read", [](const std::string&) { inject_fault(FaultOperation::read, 1, FaultKind::fail); },
       record_at(1234), status::short_read, 0},
      {"a short read",
       [](const std::string&) { inject_fault(FaultOperation::read, 1, FaultKind::short_transfer); },
       record_at(1234), status::short_read, 0},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(open_mapped(std::to_string(++made)));
    if (c.before) {
      ASSERT_NO_FATAL_FAILURE(c.before(path));
    }
    std::uint8_t record[record_length];
    std::memset(record, 0, sizeof record);
    EXPECT_EQ(data_read_record(1, c.offset, record), c.expected);
    EXPECT_EQ(io_status, c.expected);
    if (c.expected != status::ok) continue;
    for (std::uint16_t i = 0; i < record_length; ++i) ASSERT_EQ(record[i], c.fill) << "byte " << i;
  }
}

}  // namespace
