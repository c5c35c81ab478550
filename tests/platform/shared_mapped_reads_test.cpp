// Plain reads of a shared handle, which other registers' handles write,
// grow and (a program that ignores the sharing modes) cut while it is open:
// once the handle maps its file (on a local file system, after many reads),
// every read must still give exactly what a pread of the file gives at that
// moment, other handles' writes included; where a transfer must meet other
// handles' locks (the test mode of mandatory locks, a test's armed fault)
// the reads go to the file and meet them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "platform/posix/local_file_systems.h"
#include "tests/support/mapped_bytes.h"
#include "tests/platform/cut_file.h"
#include "tests/platform/lock_test_mode.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint32_t piece = 512;
constexpr std::uint64_t map_page = 4096;
constexpr std::uint64_t file_size = 1024 * 1024 + 300;  // ends inside a piece and a page

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 29 + i / 4093 + seed);
  return b;
}

// Whether the file lies where shared handles map their files.
bool maps_here(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool local = file_mapping_shows_every_write(fd);
  close(fd);
  return local;
}

// Scattered plain reads (8 KiB apart, never at the start) of the first
// `size` bytes, as many as make a handle map its file.
void read_scattered(int h, std::uint64_t size, int reads) {
  std::mt19937 random(7);
  const std::uint64_t places = size / 8192 - 1;
  std::uint8_t b[piece];
  for (int i = 0; i < reads; ++i) {
    const std::uint64_t position = (1 + random() % places) * 8192;
    ASSERT_EQ(os_file_seek(h, static_cast<std::uint32_t>(position)), 0);
    ASSERT_EQ(os_file_read(h, b, piece), static_cast<int>(piece));
  }
}

// Reads every piece of the file's first `size` bytes and more through the
// handle, in order or shuffled, and counts those that differ from the plain
// read of the file as it is now.
int reads_that_differ(int h, const std::string& path, std::uint64_t size, bool shuffled) {
  std::vector<std::uint64_t> positions;
  for (std::uint64_t p = 0; p < size + piece; p += piece) positions.push_back(p);
  if (shuffled) std::shuffle(positions.begin(), positions.end(), std::mt19937(3));
  int wrong = 0;
  for (std::uint64_t position : positions) {
    std::uint8_t b[piece];
    std::memset(b, 0xEE, piece);
    EXPECT_EQ(os_file_seek(h, static_cast<std::uint32_t>(position)), 0);
    const int n = os_file_read(h, b, piece);
    const Plain expected = plain_read(path, position, piece);
    const bool same =
        n == expected.count && (n <= 0 || std::memcmp(b, expected.bytes.data(), expected.bytes.size()) == 0);
    if (!same && ++wrong <= 3) {
      ADD_FAILURE() << "at " << position << ": read " << n << ", the plain read " << expected.count;
    }
  }
  return wrong;
}

TEST(SharedMappedReads, TheFileSystemTypeDecidesWhetherAMappingShowsEveryWrite) {
  struct Case {
    const char* name;
    long type;
    bool maps;
  };
  const Case cases[] = {
      {"ext2/3/4", 0xEF53, true},
      {"XFS", 0x58465342, true},
      {"btrfs", static_cast<long>(0x9123683Eu), true},
      {"tmpfs", 0x01021994, true},
      {"ramfs", static_cast<long>(0x858458F6u), true},
      {"F2FS", static_cast<long>(0xF2F52010u), true},
      {"NFS", 0x6969, false},
      {"SMB", 0x517B, false},
      {"CIFS", static_cast<long>(0xFF534D42u), false},
      {"SMB2", static_cast<long>(0xFE534D42u), false},
      {"FUSE", 0x65735546, false},
      {"Ceph", 0x00C36400, false},
      {"9P", 0x01021997, false},
      {"AFS", 0x5346414F, false},
      {"overlayfs", 0x794C7630, false},
      {"unknown", 0x12345678, false},
      {"zero", 0, false},
      {"ext's number less one", 0xEF52, false},
  };
  for (const Case& c : cases) EXPECT_EQ(mapping_shows_every_write(c.type), c.maps) << c.name;
}

// Another handle writes the file or makes it longer (another register's
// update or addition) after this handle mapped it: every read gives the
// file as it is now, the added bytes at once (from the file) and, after
// further reads, from a mapping that covers them.
TEST(SharedMappedReads, AnotherHandlesWritesAndAdditionsReadAsThePlainReadGivesThem) {
  struct Change {
    const char* name;
    std::uint64_t at;      // where the other handle writes
    std::uint64_t length;  // how much
  };
  const Change changes[] = {
      {"a write inside the mapped bytes", 300 * 1024 + 100, 3000},
      {"a write over the last page", file_size - 200, 150},
      {"bytes added inside the last page", file_size, 1000},
      {"a few pages added", file_size, 5 * map_page + 77},
      {"the file grown by a quarter", file_size, file_size / 4},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    TempDir dir;
    const std::string path = dir.file("SHARED.DAT");
    write_file_bytes(path, pattern(file_size, 1));
    const bool maps = maps_here(path) && !locks_bind_transfers_here();
    const int h = os_file_open(path.c_str(), ShareMode::shared);
    ASSERT_GE(h, 0);
    ASSERT_NO_FATAL_FAILURE(read_scattered(h, file_size, 2048));
    if (maps) {
      ASSERT_GE(mapped_bytes(path), file_size) << "the handle did not map the file";
    } else {
      EXPECT_EQ(mapped_bytes(path), 0u);
    }

    const int other = open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    const Bytes bytes = pattern(change.length, 99);
    ASSERT_EQ(pwrite(other, bytes.data(), bytes.size(), static_cast<off_t>(change.at)),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(close(other), 0);
    const std::uint64_t size = std::max(file_size, change.at + change.length);

    EXPECT_EQ(reads_that_differ(h, path, size, false), 0) << "right after the change";
    // Reads past what the handle vouches for make it look at the file again.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(reads_that_differ(h, path, size, true), 0);
    if (maps) {
      EXPECT_GE(mapped_bytes(path), size) << "the mapping does not cover what was added";
    }
    EXPECT_EQ(os_file_close(h), 0);
  }
}

// A file cut short behind the shared handle's back, mapped or not yet:
// every read gives what a pread of the cut file gives, never a success for
// bytes past the cut.
TEST(SharedMappedReads, ACutFileReadsAsThePlainReadOfItGives) {
  struct Cut {
    const char* name;
    std::uint64_t length;
  };
  const Cut cuts[] = {
      {"inside a piece far before the end", file_size / 3 / piece * piece + 200},
      {"on a page boundary", file_size / 2 / map_page * map_page},
      {"inside the last page", file_size - 150},
      {"to one page", map_page},
      {"to nothing", 0},
  };
  for (const Cut& cut : cuts) {
    for (bool mapped : {false, true}) {
      for (bool shuffled : {false, true}) {
        std::ostringstream where;
        where << "cut " << cut.name << (mapped ? ", mapped" : ", not mapped")
              << (shuffled ? ", scattered" : ", in order");
        SCOPED_TRACE(where.str());
        TempDir dir;
        const std::string path = dir.file("SHARED.DAT");
        write_file_bytes(path, pattern(file_size, 1));
        const int h = os_file_open(path.c_str(), ShareMode::shared);
        ASSERT_GE(h, 0);
        ASSERT_NO_FATAL_FAILURE(read_scattered(h, file_size, mapped ? 2048 : 100));
        if (mapped && maps_here(path) && !locks_bind_transfers_here()) {
          ASSERT_GE(mapped_bytes(path), file_size) << "the handle did not map the file";
        }
        const int other = open(path.c_str(), O_RDWR);
        ASSERT_GE(other, 0);
        ASSERT_EQ(ftruncate(other, static_cast<off_t>(cut.length)), 0);
        ASSERT_EQ(close(other), 0);
        EXPECT_EQ(reads_that_differ(h, path, file_size, shuffled), 0);
        EXPECT_EQ(os_file_close(h), 0);
      }
    }
  }
}

// Reads that must meet other handles' locks read the file, mapped or not:
// a test's armed lock violation is met (the wait, then busy), and in the
// test mode of mandatory locks the handle maps nothing, so a read over
// another handle's lock is refused however many reads came before it.
TEST(SharedMappedReads, TransfersThatMustMeetLocksReadTheFile) {
  TempDir dir;
  const std::string path = dir.file("SHARED.DAT");
  const Bytes contents = pattern(file_size, 1);
  write_file_bytes(path, contents);
  const bool mandatory = locks_bind_transfers_here();
  const int h = os_file_open(path.c_str(), ShareMode::shared);
  const int holder = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(h, 0);
  ASSERT_GE(holder, 0);
  ASSERT_NO_FATAL_FAILURE(read_scattered(h, file_size, 2048));
  if (mandatory) {
    EXPECT_EQ(mapped_bytes(path), 0u) << "a handle mapped its file in the lock test mode";
  } else if (maps_here(path)) {
    ASSERT_GE(mapped_bytes(path), file_size) << "the handle did not map the file";
  }

  struct Case {
    const char* name;
    bool inject;  // a lasting lock violation armed for the read
    bool lock;    // the other handle locks a byte the read covers
    int expected;
  };
  const Case cases[] = {
      {"an armed lock violation", true, false, os_transfer_locked},
      {"another handle's lock", false, true, mandatory ? os_transfer_locked : static_cast<int>(piece)},
      {"nothing in the way", false, false, static_cast<int>(piece)},
  };
  constexpr std::uint32_t at = 40 * 8192;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lock) {
      ASSERT_EQ(os_lock_byte(holder, at + 100), 0);
    }
    if (c.inject) inject_fault(FaultOperation::read, 1, FaultKind::lock_violation);
    std::uint8_t b[piece];
    ASSERT_EQ(os_file_seek(h, at), 0);
    EXPECT_EQ(os_file_read(h, b, piece), c.expected);
    clear_faults();
    if (c.expected == static_cast<int>(piece)) {
      EXPECT_EQ(std::memcmp(b, contents.data() + at, piece), 0);
    }
    if (c.lock) {
      ASSERT_EQ(os_unlock_byte(holder, at + 100), 0);
    }
  }
  EXPECT_EQ(os_file_close(h), 0);
  EXPECT_EQ(os_file_close(holder), 0);
}

}  // namespace
