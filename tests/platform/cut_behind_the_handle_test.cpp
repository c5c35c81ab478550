// A file cut short behind an exclusive or read_only handle (by a program that
// ignores the sharing modes) must read as the short file it is: whatever the
// handle kept (its read-ahead buffer, its mapping of the file), every read
// after the cut gives exactly what a plain pread of the cut file gives, the
// same count and the same bytes, and never a success for bytes past the cut.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os_files.h"
#include "tests/platform/byte_patterns.h"
#include "tests/platform/cut_file.h"
#include "tests/support/mapped_bytes.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint32_t slot = 512;
constexpr std::uint64_t page = 4096;

enum class ReadKind { walk_in_place, walk_copying, plain_in_order, scattered };

const char* name_of(ReadKind kind) {
  switch (kind) {
    case ReadKind::walk_in_place: return "walk in place";
    case ReadKind::walk_copying: return "walk copying";
    case ReadKind::plain_in_order: return "plain reads in order";
    case ReadKind::scattered: return "scattered reads";
  }
  return "?";
}

struct Cut {
  const char* name;
  std::uint64_t (*length)(std::uint64_t size);
};

const Cut cuts[] = {
    {"inside a slot far before the end", [](std::uint64_t size) { return size / 3 / slot * slot + 200; }},
    {"on a slot boundary inside a page", [](std::uint64_t size) { return size / 2 / page * page + 3 * slot; }},
    {"on a page boundary", [](std::uint64_t size) { return size / 2 / page * page; }},
    {"to the header", [](std::uint64_t) { return std::uint64_t{128}; }},
    {"inside the last page", [](std::uint64_t size) { return size - 150; }},
    {"to nothing", [](std::uint64_t) { return std::uint64_t{0}; }},
};

struct Size {
  const char* name;
  std::uint64_t bytes;  // ends inside a slot and inside a page
};
const Size sizes[] = {
    {"below the read-ahead", 40 * 1024 + 300},
    {"several MiB", 4 * 1024 * 1024 + 300},
};

// Opens the file and brings the handle into the state the case asks for:
// mapped or not (a handle maps only after many scattered reads), then a walk
// of the whole file and a fill of the read-ahead buffer just before the cut,
// so that the buffer and the mapping hold bytes the cut takes away.
int open_and_read_everything(const std::string& path, const Bytes& file, ShareMode mode, bool mapped,
                             std::uint64_t cut) {
  int h = os_file_open(path.c_str(), mode);
  EXPECT_GE(h, 0);
  if (h < 0) return h;
  std::uint8_t b[slot];
  if (mapped) {
    // 8 KiB apart and never at the start: no read looks like a walk's step.
    std::mt19937 random(7);
    const std::uint64_t places = file.size() / 8192 - 1;
    for (int i = 0; i < 2048; ++i) {
      const std::uint64_t position = (1 + random() % places) * 8192;
      EXPECT_EQ(os_file_seek(h, static_cast<std::uint32_t>(position)), 0);
      EXPECT_EQ(os_file_read(h, b, slot), static_cast<int>(slot));
    }
    EXPECT_GE(mapped_bytes(path), file.size()) << "the handle did not map the file";
  }
  for (std::uint64_t position = 0; position < file.size(); position += slot) {
    EXPECT_EQ(os_file_seek(h, static_cast<std::uint32_t>(position)), 0);
    const int n = os_file_read_ahead(h, b, slot);
    EXPECT_EQ(n, static_cast<int>(std::min<std::uint64_t>(slot, file.size() - position)));
  }
  // A read a little before the cut, and one right after it: the second looks
  // like a walk's step and fills the buffer from there.
  const std::uint64_t before = cut > 8192 ? (cut - 8192) / slot * slot : 0;
  EXPECT_EQ(os_file_seek(h, static_cast<std::uint32_t>(before)), 0);
  EXPECT_EQ(os_file_read(h, b, slot), static_cast<int>(slot));
  EXPECT_EQ(os_file_read(h, b, slot), static_cast<int>(slot));
  return h;
}

TEST(CutBehindTheHandle, EveryReadGivesWhatAPlainReadOfTheCutFileGives) {
  for (const Size& size : sizes) {
    const Bytes file = pattern_29_4093(size.bytes);
    for (const Cut& cut : cuts) {
      const std::uint64_t cut_length = cut.length(size.bytes);
      for (ShareMode mode : {ShareMode::exclusive, ShareMode::read_only}) {
        for (bool mapped : {false, true}) {
          for (ReadKind kind : {ReadKind::walk_in_place, ReadKind::walk_copying, ReadKind::plain_in_order,
                                ReadKind::scattered}) {
            std::ostringstream where;
            where << size.name << ", cut " << cut.name << " (" << cut_length << "), "
                  << (mode == ShareMode::exclusive ? "exclusive" : "read_only")
                  << (mapped ? ", mapped, " : ", not mapped, ") << name_of(kind);
            SCOPED_TRACE(where.str());
            TempDir dir;
            const std::string path = dir.file("INVENT.DAT");
            write_file_bytes(path, file);
            const int h = open_and_read_everything(path, file, mode, mapped, cut_length);
            ASSERT_GE(h, 0);
            ASSERT_TRUE(cut_behind_the_handle(path, cut_length));

            std::vector<std::uint64_t> positions;
            for (std::uint64_t p = 0; p < size.bytes + slot; p += slot) positions.push_back(p);
            // A slot that straddles the cut, read from its middle.
            if (cut_length > 100) positions.push_back(cut_length - 100);
            if (kind == ReadKind::scattered) std::shuffle(positions.begin(), positions.end(), std::mt19937(3));
            int wrong = 0;
            for (std::uint64_t position : positions) {
              std::uint8_t b[slot];
              std::memset(b, 0xEE, slot);
              const std::uint8_t* bytes = b;
              ASSERT_EQ(os_file_seek(h, static_cast<std::uint32_t>(position)), 0);
              const int n = kind == ReadKind::walk_in_place  ? os_file_read_ahead_in_place(h, b, slot, &bytes)
                            : kind == ReadKind::walk_copying ? os_file_read_ahead(h, b, slot)
                                                             : os_file_read(h, b, slot);
              const Plain expected = plain_read(path, position, slot);
              const bool same = n == expected.count &&
                                (n <= 0 || std::memcmp(bytes, expected.bytes.data(), expected.bytes.size()) == 0);
              if (!same && ++wrong <= 3) {
                ADD_FAILURE() << "at " << position << ": read " << n << ", the plain read " << expected.count;
              }
            }
            EXPECT_EQ(wrong, 0) << "reads that differ from the plain read";
            EXPECT_EQ(os_file_close(h), 0);
          }
        }
      }
    }
  }
}

// A cut that comes while a walk in place is in the middle of a buffer: the
// steps that follow, which the buffer would answer as it stands, must each
// give what a plain read of the cut file gives, wherever the cut lies from
// the walk's cursor (the next slot its buffer holds).
struct CutFromCursor {
  const char* name;
  std::int64_t from_cursor;  // bytes from the cursor's position; the cut is at least 0
};

constexpr CutFromCursor cuts_from_cursor[] = {
    {"behind the cursor, inside the buffer", -20 * static_cast<std::int64_t>(slot)},
    {"at the cursor", 0},
    {"inside the cursor's slot", 100},
    {"a page after the cursor", static_cast<std::int64_t>(page)},
    {"past the buffer's end", 80 * 1024},
    {"to nothing", -(std::int64_t{1} << 40)},
};

TEST(CutBehindTheHandle, AWalkCutMidBufferReadsTheCutFile) {
  const Bytes file = pattern_29_4093(1024 * 1024 + 300);
  // The walk's cursor: a fill at 256 KiB, then 60 steps from it.
  constexpr std::uint64_t fill_at = 256 * 1024;
  constexpr std::uint64_t cursor = fill_at + 60 * slot;
  for (ShareMode mode : {ShareMode::exclusive, ShareMode::read_only}) {
    for (const CutFromCursor& cut : cuts_from_cursor) {
      const std::int64_t at = static_cast<std::int64_t>(cursor) + cut.from_cursor;
      const std::uint64_t cut_length = at > 0 ? static_cast<std::uint64_t>(at) : 0;
      SCOPED_TRACE(testing::Message() << (mode == ShareMode::exclusive ? "exclusive" : "read_only") << ", cut "
                                      << cut.name << " (" << cut_length << ")");
      TempDir dir;
      const std::string path = dir.file("INVENT.DAT");
      write_file_bytes(path, file);
      const int h = os_file_open(path.c_str(), mode);
      ASSERT_GE(h, 0);
      std::uint8_t b[slot];
      const std::uint8_t* bytes = b;
      for (std::uint64_t position = fill_at; position < cursor; position += slot) {
        ASSERT_EQ(os_file_seek(h, static_cast<std::uint32_t>(position)), 0);
        ASSERT_EQ(os_file_read_ahead_in_place(h, b, slot, &bytes), static_cast<int>(slot));
        ASSERT_EQ(0, std::memcmp(bytes, file.data() + position, slot)) << "before the cut, at " << position;
      }
      ASSERT_TRUE(cut_behind_the_handle(path, cut_length));
      int wrong = 0;
      for (std::uint64_t position = cursor; position < fill_at + 2 * 64 * 1024; position += slot) {
        std::memset(b, 0xEE, slot);
        bytes = b;
        ASSERT_EQ(os_file_seek(h, static_cast<std::uint32_t>(position)), 0);
        const int n = os_file_read_ahead_in_place(h, b, slot, &bytes);
        const Plain expected = plain_read(path, position, slot);
        const bool same = n == expected.count &&
                          (n <= 0 || std::memcmp(bytes, expected.bytes.data(), expected.bytes.size()) == 0);
        if (!same && ++wrong <= 3) {
          ADD_FAILURE() << "at " << position << ": read " << n << ", the plain read " << expected.count;
        }
      }
      EXPECT_EQ(wrong, 0) << "steps that differ from the plain read";
      EXPECT_EQ(os_file_close(h), 0);
    }
  }
}

}  // namespace
