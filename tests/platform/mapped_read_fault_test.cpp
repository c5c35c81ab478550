// Exclusive and read_only handles copy scattered reads from a mapping of the
// file. A file cut short behind the handle's back (a copy tool, a register
// whose network client does not see our sharing modes), like a sector the
// medium cannot read, makes a copy from a lost page raise SIGBUS. The read
// must then give what pread gives (a short count, 0 or -1) and the program
// must live on, so that the layers above turn it into a status and an undo.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "platform/os_files.h"
#include "tests/platform/byte_patterns.h"
#include "tests/platform/cut_file.h"
#include "tests/support/test_support.h"

namespace {

// Whether this process has the file mapped now, from /proc/self/maps.
bool is_mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
      return true;
  return false;
}

TEST(MappedReadFault, AFileCutShortBehindTheHandleGivesWhatPreadGives) {
  constexpr std::uint32_t file_size = 64 * 1024;
  constexpr std::uint32_t cut_length = 5000;  // inside a page, not on its edge
  struct Read {
    std::uint32_t position;
    std::uint32_t count;
    int expected;
  };
  // After the cut: a read past the end, one across it, one
  // inside what is left.
  const Read reads_after_cut[] = {
      {20480, 512, 0},
      {4608, 512, static_cast<int>(cut_length - 4608)},
      {1024, 512, 512},
      {60000, 4096, 0},
  };
  for (ShareMode mode : {ShareMode::exclusive, ShareMode::read_only}) {
    SCOPED_TRACE(mode == ShareMode::exclusive ? "exclusive" : "read_only");
    TempDir dir;
    const std::string path = dir.file("INVENT.IDX");
    const Bytes file = pattern_13_509(file_size);
    write_file_bytes(path, file);
    int h = os_file_open(path.c_str(), mode);
    ASSERT_GE(h, 0);
    // Scattered reads, as a search's, until the handle has mapped the file
    // (it maps only after many). They lie 8 KiB apart and none at the start,
    // so that none looks like a step of a walk, which the read-ahead buffer
    // would answer.
    std::mt19937 random(99);
    std::uint8_t b[4096];
    bool mapped = false;
    for (int i = 1; i <= 16384 && !mapped; ++i) {
      const std::uint32_t position = static_cast<std::uint32_t>(1 + random() % (file_size / 8192 - 1)) * 8192;
      ASSERT_EQ(os_file_seek(h, position), 0);
      ASSERT_EQ(os_file_read(h, b, 1024), 1024);
      ASSERT_EQ(0, std::memcmp(b, file.data() + position, 1024));
      if (i % 64 == 0) mapped = is_mapped(path);
    }
    ASSERT_TRUE(mapped) << "the reads were not copied from a mapping";

    ASSERT_TRUE(cut_behind_the_handle(path, cut_length));
    for (const Read& read : reads_after_cut) {
      SCOPED_TRACE(read.position);
      ASSERT_EQ(os_file_seek(h, read.position), 0);
      const int n = os_file_read(h, b, read.count);
      EXPECT_EQ(n, read.expected);
      if (n > 0) {
        EXPECT_EQ(0, std::memcmp(b, file.data() + read.position, static_cast<std::size_t>(n)));
      }
    }
    EXPECT_FALSE(is_mapped(path)) << "the handle keeps the mapping that faulted";
    EXPECT_EQ(os_file_close(h), 0);
  }
}

// The guard takes only the faults of its own copies: a SIGBUS anywhere else
// still ends the program, as it did before there was a guard.
TEST(MappedReadFault, OtherBusErrorsStillEndTheProgram) {
  TempDir dir;
  const std::string path = dir.file("DATA.DAT");
  write_file_bytes(path, pattern_13_509(8 * 8192));
  int h = os_file_open(path.c_str(), ShareMode::exclusive);
  ASSERT_GE(h, 0);
  std::uint8_t b[16];
  // Scattered reads (8 KiB apart, none at the start: none looks like a
  // walk's) until the handle has mapped the file, which installs the guard.
  for (int i = 0; i < 4096 && !is_mapped(path); i += 64) {
    for (int j = 0; j < 64; ++j) {
      ASSERT_EQ(os_file_seek(h, static_cast<std::uint32_t>((i + j) % 7 + 1) * 8192), 0);
      ASSERT_EQ(os_file_read(h, b, sizeof b), static_cast<int>(sizeof b));
    }
  }
  ASSERT_TRUE(is_mapped(path));
  const auto ended_by_a_signal = [](int status) { return WIFSIGNALED(status); };
  EXPECT_EXIT(raise(SIGBUS), ended_by_a_signal, "");
  EXPECT_EXIT(
      {
        // A page of our own mapping that the file no longer has.
        int fd = open(path.c_str(), O_RDWR);
        void* page = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(0);
        std::printf("%d\n", static_cast<volatile std::uint8_t*>(page)[4096]);
        _exit(0);
      },
      ended_by_a_signal, "");
  EXPECT_EQ(os_file_close(h), 0);
}

}  // namespace
