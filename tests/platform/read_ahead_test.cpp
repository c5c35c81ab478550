// The read-ahead of exclusive handles must never show anything but the file:
// reads after writes see the written bytes, reads across the end of the
// buffer are whole, and shared handles see other handles' writes at once,
// except for walk reads, which are answered from the buffer until the
// handle's next plain read or write, or until the fill is a few milliseconds
// old.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/os_files.h"
#include "tests/platform/byte_patterns.h"
#include "tests/platform/share_mode_name.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint32_t buffer_size = 64 * 1024;  // the read-ahead of a handle
constexpr long long read_ahead_bytes = buffer_size;

// What this process has read from files so far, from the kernel's own
// accounting: bytes and read calls. False where the kernel does not keep it.
struct ReadAccount {
  long long bytes = 0;
  long long calls = 0;
};

bool read_account(ReadAccount* account) {
#ifdef _WIN32
  // Under Wine the file exists, but counts Wine's own traffic as well.
  (void)account;
  return false;
#endif
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  bool bytes = false, calls = false;
  while (io >> name >> value) {
    if (name == "rchar:") account->bytes = value, bytes = true;
    if (name == "syscr:") account->calls = value, calls = true;
  }
  return bytes && calls;
}

TEST(ReadAhead, SpanningTheEndOfTheBuffer) {
  TempDir dir;
  std::string path = dir.file("BIG.DAT");
  Bytes file = pattern_7_251(3 * buffer_size);
  write_file_bytes(path, file);
  int h = os_file_open(path.c_str(), ShareMode::exclusive);
  ASSERT_GE(h, 0);
  std::uint8_t b[100];
  ASSERT_EQ(os_file_read(h, b, 1), 1);  // fills the buffer from 0
  ASSERT_EQ(os_file_seek(h, buffer_size - 30), 0);
  ASSERT_EQ(os_file_read(h, b, 100), 100);
  EXPECT_EQ(0, std::memcmp(b, file.data() + buffer_size - 30, 100));
  // Going on past it, and a read larger than the buffer.
  ASSERT_EQ(os_file_read(h, b, 100), 100);
  EXPECT_EQ(0, std::memcmp(b, file.data() + buffer_size + 70, 100));
  Bytes big(buffer_size + 10);
  ASSERT_EQ(os_file_seek(h, 5), 0);
  ASSERT_EQ(os_file_read(h, big.data(), static_cast<std::uint32_t>(big.size())),
            static_cast<int>(big.size()));
  EXPECT_EQ(0, std::memcmp(big.data(), file.data() + 5, big.size()));
  EXPECT_EQ(os_file_close(h), 0);
}

TEST(ReadAhead, ReadsAfterWritesSeeTheWrittenBytes) {
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  write_file_bytes(path, to_bytes("abcdefghij"));
  int h = os_file_open(path.c_str(), ShareMode::exclusive);
  ASSERT_GE(h, 0);
  char b[32] = {};
  ASSERT_EQ(os_file_read(h, b, 1), 1);  // the buffer now holds the whole file
  ASSERT_EQ(os_file_seek(h, 3), 0);
  ASSERT_EQ(os_file_write(h, "XY", 2), 2);
  ASSERT_EQ(os_file_seek(h, 8), 0);
  ASSERT_EQ(os_file_write(h, "PQRS", 4), 4);  // overlaps the buffer's end, grows the file
  ASSERT_EQ(os_file_seek(h, 0), 0);
  ASSERT_EQ(os_file_read(h, b, 20), 12);
  EXPECT_EQ(std::string(b, 12), "abcXYfghPQRS");
  EXPECT_EQ(os_file_close(h), 0);
  EXPECT_EQ(read_file_bytes(path), to_bytes("abcXYfghPQRS"));
}

// The read-ahead pays for itself on a walk in physical order (one byte of a
// slot, then the whole record, slot after slot) and must cost nothing on
// scattered reads: each of those reads what it asks and no more.
TEST(ReadAhead, BuffersWalksButNotScatteredReads) {
  constexpr std::uint32_t slot = 512;
  constexpr std::uint32_t slots = 4096;  // 2 MiB
  TempDir dir;
  std::string path = dir.file("WALK.DAT");
  Bytes file = pattern_7_251(std::size_t{slot} * slots);
  write_file_bytes(path, file);
  int h = os_file_open(path.c_str(), ShareMode::exclusive);
  ASSERT_GE(h, 0);
  ReadAccount before, after;
  if (!read_account(&before)) GTEST_SKIP() << "no /proc/self/io";
  std::uint8_t b[slot];

  std::mt19937 random(777);
  constexpr int scattered = 300;
  for (int i = 0; i < scattered; ++i) {
    std::uint32_t position = (random() % slots) * slot;
    ASSERT_EQ(os_file_seek(h, position), 0);
    ASSERT_EQ(os_file_read(h, b, slot), static_cast<int>(slot));
    ASSERT_EQ(0, std::memcmp(b, file.data() + position, slot));
  }
  ASSERT_TRUE(read_account(&after));
  // Now and then a read lands just after the last one and refills the buffer,
  // which serves later reads landing in it: a few refills, not one a read.
  EXPECT_LT(after.bytes - before.bytes, scattered * slot + 8 * read_ahead_bytes);

  before = after;
  for (std::uint32_t i = 0; i < slots; ++i) {
    std::uint32_t position = i * slot;
    ASSERT_EQ(os_file_seek(h, position), 0);
    ASSERT_EQ(os_file_read(h, b, 1), 1);
    ASSERT_EQ(os_file_seek(h, position), 0);
    ASSERT_EQ(os_file_read(h, b, slot), static_cast<int>(slot));
    ASSERT_EQ(0, std::memcmp(b, file.data() + position, slot));
  }
  ASSERT_TRUE(read_account(&after));
  EXPECT_LT(after.calls - before.calls, 2 * (file.size() / read_ahead_bytes) + 10);
  EXPECT_EQ(os_file_close(h), 0);
}

// A walk of random seeks, reads and writes, against a copy of the file in
// memory: every read must give exactly what the copy holds.
TEST(ReadAhead, MatchesTheFileThroughRandomTransfers) {
  TempDir dir;
  std::string path = dir.file("WALK.DAT");
  Bytes model = pattern_7_251(2 * buffer_size + 123);
  write_file_bytes(path, model);
  int h = os_file_open(path.c_str(), ShareMode::exclusive);
  ASSERT_GE(h, 0);
  std::mt19937 random(12345);
  Bytes b(buffer_size + 50);
  std::uint32_t position = 0;
  for (int step = 0; step < 3000; ++step) {
    // Half the time go on from where the last transfer ended, so that
    // sequential reads refill the buffer between the scattered ones.
    if (random() % 2 == 0) position = random() % (model.size() + 200);
    std::uint32_t count = (random() % 8 == 0) ? random() % (buffer_size + 50) : random() % 300;
    ASSERT_EQ(os_file_seek(h, position), 0);
    if (random() % 3 == 0) {
      for (std::uint32_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(random());
      ASSERT_EQ(os_file_write(h, b.data(), count), static_cast<int>(count));
      if (position + count > model.size()) model.resize(position + count, 0);
      std::memcpy(model.data() + position, b.data(), count);
      position += count;
    } else {
      std::uint32_t expected =
          position >= model.size() ? 0 : std::min<std::uint32_t>(count, model.size() - position);
      ASSERT_EQ(os_file_read(h, b.data(), count), static_cast<int>(expected)) << "step " << step;
      ASSERT_EQ(0, std::memcmp(b.data(), model.data() + position, expected)) << "step " << step;
      position += expected;
    }
  }
  EXPECT_EQ(os_file_close(h), 0);
  EXPECT_EQ(read_file_bytes(path), model);
}

// Shared handles never keep bytes: another handle's write is seen by the very
// next read.
TEST(ReadAhead, SharedHandlesReadTheFileEveryTime) {
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  write_file_bytes(path, to_bytes("abcdefghij"));
  int reader = os_file_open(path.c_str(), ShareMode::shared);
  int writer = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  char b[4] = {};
  ASSERT_EQ(os_file_read(reader, b, 1), 1);
  ASSERT_EQ(os_file_seek(writer, 1), 0);
  ASSERT_EQ(os_file_write(writer, "Z", 1), 1);
  ASSERT_EQ(os_file_read(reader, b, 1), 1);
  EXPECT_EQ(b[0], 'Z');
  EXPECT_EQ(os_file_close(reader), 0);
  EXPECT_EQ(os_file_close(writer), 0);
}

// A walk through a shared file takes its slots from the buffer (a few calls
// for the whole file), with bytes as old as the fill; a plain read or a write
// through the handle empties the buffer, so what follows them is fresh.
TEST(ReadAhead, SharedWalkReadsUseTheBufferUntilAPlainTransfer) {
  TempDir dir;
  std::string path = dir.file("DATA.DAT");
  write_file_bytes(path, to_bytes("abcdefghij"));
  int reader = os_file_open(path.c_str(), ShareMode::shared);
  int writer = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  auto walk_byte = [&](std::uint32_t position) {
    char b = 0;
    EXPECT_EQ(os_file_seek(reader, position), 0);
    EXPECT_EQ(os_file_read_ahead(reader, &b, 1), 1);
    return b;
  };
  auto write_byte = [](int handle, std::uint32_t position, char c) {
    ASSERT_EQ(os_file_seek(handle, position), 0);
    ASSERT_EQ(os_file_write(handle, &c, 1), 1);
  };
  // A fill answers only for a few milliseconds: a step that came later
  // because this test was held up reads afresh, so look for one in time.
  bool served_from_the_fill = false;
  for (int attempt = 0; attempt < 20 && !served_from_the_fill; ++attempt) {
    write_byte(writer, 1, 'b');
    ASSERT_EQ(os_file_seek(reader, 0), 0);
    char b = 0;
    ASSERT_EQ(os_file_read(reader, &b, 1), 1);  // empties the buffer
    EXPECT_EQ(walk_byte(0), 'a');
    write_byte(writer, 1, 'Z');
    served_from_the_fill = walk_byte(1) == 'b';
  }
  EXPECT_TRUE(served_from_the_fill);

  char b[4] = {};
  ASSERT_EQ(os_file_seek(reader, 1), 0);
  ASSERT_EQ(os_file_read(reader, b, 1), 1);
  EXPECT_EQ(b[0], 'Z') << "a plain read goes to the file";
  write_byte(writer, 2, 'Q');
  EXPECT_EQ(walk_byte(2), 'Q') << "the plain read emptied the buffer";

  write_byte(writer, 3, 'R');
  write_byte(reader, 9, 'W');
  EXPECT_EQ(walk_byte(3), 'R') << "a write through the handle empties it too";

  // At the end of the file nothing is kept that would hide what is added.
  char tail[4] = {};
  ASSERT_EQ(os_file_seek(reader, 8), 0);
  ASSERT_EQ(os_file_read_ahead(reader, tail, 4), 2);
  EXPECT_EQ(std::string(tail, 2), "iW");
  write_byte(writer, 10, 'X');
  ASSERT_EQ(os_file_seek(reader, 10), 0);
  ASSERT_EQ(os_file_read_ahead(reader, tail, 1), 1);
  EXPECT_EQ(tail[0], 'X');
  EXPECT_EQ(os_file_close(reader), 0);
  EXPECT_EQ(os_file_close(writer), 0);
}

// A walk step, then a pause (an operator at a prompt),
// during which someone else completes a write of a later record; the next
// step must show it, not the bytes of the fill made before the pause. The
// pause is several times the buffer's lifetime. Shared handles are written
// through a second handle; on a read_only handle the write comes from a
// program that ignores the sharing modes (on Windows the system lets no one
// write a file held read_only, so there is no such case).
TEST(ReadAhead, AWalkResumedAfterAPauseSeesCompletedWrites) {
  constexpr std::uint32_t slot = 512;
  for (ShareMode mode : modes_others_can_write()) {
    SCOPED_TRACE(mode == ShareMode::shared ? "shared" : "read_only");
    TempDir dir;
    std::string path = dir.file("INVENT.DAT");
    Bytes file = pattern_7_251(16 * slot);
    write_file_bytes(path, file);
    int reader = os_file_open(path.c_str(), mode);
    ASSERT_GE(reader, 0);
    auto write_behind = [&](std::uint32_t position, std::uint8_t value) {
      if (mode == ShareMode::shared) {
        int writer = os_file_open(path.c_str(), ShareMode::shared);
        if (writer < 0) return false;
        bool written = os_file_seek(writer, position) == 0 && os_file_write(writer, &value, 1) == 1;
        return os_file_close(writer) == 0 && written;
      }
      std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
      if (!out) return false;
      out.seekp(position);
      out.put(static_cast<char>(value));
      out.close();
      return !out.fail();
    };
    std::uint8_t record[slot];
    for (std::uint32_t i = 0; i < 4; ++i) {
      ASSERT_EQ(os_file_seek(reader, i * slot), 0);
      ASSERT_EQ(os_file_read_ahead(reader, record, slot), static_cast<int>(slot));
      EXPECT_EQ(0, std::memcmp(record, file.data() + i * slot, slot)) << "record " << i;
      // At the prompt for this record; meanwhile the next one changes.
      const std::uint8_t changed = static_cast<std::uint8_t>(file[(i + 1) * slot] ^ 0x5a);
      ASSERT_TRUE(write_behind((i + 1) * slot, changed));
      file[(i + 1) * slot] = changed;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(os_file_seek(reader, 4 * slot), 0);
    ASSERT_EQ(os_file_read_ahead(reader, record, slot), static_cast<int>(slot));
    EXPECT_EQ(0, std::memcmp(record, file.data() + 4 * slot, slot));
    EXPECT_EQ(os_file_close(reader), 0);
  }
}

TEST(ReadAhead, SharedWalksNeedFewCalls) {
  constexpr std::uint32_t slot = 512;
  constexpr std::uint32_t slots = 2048;  // 1 MiB
  TempDir dir;
  std::string path = dir.file("WALK.DAT");
  Bytes file = pattern_7_251(std::size_t{slot} * slots);
  write_file_bytes(path, file);
  int h = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(h, 0);
  ReadAccount before, after;
  if (!read_account(&before)) GTEST_SKIP() << "no /proc/self/io";
  std::uint8_t b[slot];
  for (std::uint32_t i = 0; i < slots; ++i) {
    ASSERT_EQ(os_file_seek(h, i * slot), 0);
    ASSERT_EQ(os_file_read_ahead(h, b, slot), static_cast<int>(slot));
    ASSERT_EQ(0, std::memcmp(b, file.data() + std::size_t{i} * slot, slot)) << "slot " << i;
  }
  ASSERT_TRUE(read_account(&after));
  EXPECT_LT(after.calls - before.calls, file.size() / read_ahead_bytes + 10);
  EXPECT_EQ(os_file_close(h), 0);
}

// A walk that looks at its slots where the read-ahead holds them must see
// what a walk that copies them sees, read for read: slots that straddle the
// end of a fill, steps over a few slots, a plain read in the middle (which
// empties a shared handle's buffer), and a file that ends inside a slot.
TEST(ReadAhead, WalksInPlaceSeeWhatCopyingWalksSee) {
  constexpr std::uint32_t slot = 700;  // no divisor of the buffer
  TempDir dir;
  std::string path = dir.file("WALK.DAT");
  const Bytes file = pattern_7_251(3 * buffer_size + 333);
  write_file_bytes(path, file);
  for (ShareMode mode : {ShareMode::exclusive, ShareMode::shared, ShareMode::read_only}) {
    SCOPED_TRACE(static_cast<int>(mode));
    struct Step {
      int count;
      Bytes bytes;
    };
    auto walk = [&](bool in_place) {
      std::vector<Step> steps;
      int h = os_file_open(path.c_str(), mode);
      EXPECT_GE(h, 0);
      std::uint8_t record[slot];
      std::uint8_t header[16];
      for (std::uint32_t position = 128; position < file.size() + slot; position += slot) {
        if (position / slot % 37 == 5) position += 3 * slot;  // released slots stepped over
        if (position / slot == 150) {
          EXPECT_EQ(os_file_seek(h, 0), 0);
          EXPECT_EQ(os_file_read(h, header, 16), 16);
        }
        EXPECT_EQ(os_file_seek(h, position), 0);
        std::memset(record, 0xEE, slot);
        const std::uint8_t* bytes = record;
        const int n = in_place ? os_file_read_ahead_in_place(h, record, slot, &bytes)
                               : os_file_read_ahead(h, record, slot);
        steps.push_back({n, n > 0 ? Bytes(bytes, bytes + n) : Bytes()});
      }
      EXPECT_EQ(os_file_close(h), 0);
      return steps;
    };
    const std::vector<Step> copied = walk(false);
    const std::vector<Step> looked_at = walk(true);
    ASSERT_EQ(copied.size(), looked_at.size());
    for (std::size_t k = 0; k < copied.size(); ++k) {
      EXPECT_EQ(copied[k].count, looked_at[k].count) << "read " << k;
      EXPECT_EQ(copied[k].bytes, looked_at[k].bytes) << "read " << k;
    }
    EXPECT_LT(copied.back().count, static_cast<int>(slot));  // the file ends inside the last slot
  }
}

// Scattered reads of an exclusive handle come from a mapping of the file:
// they must show every write through the handle, inside the mapped length
// and behind it, before and after the file has grown enough to be mapped
// again.
TEST(ReadAhead, ScatteredExclusiveReadsSeeEveryWrite) {
  TempDir dir;
  std::string path = dir.file("NODES.IDX");
  Bytes model = pattern_7_251(8 * 1024);
  write_file_bytes(path, model);
  int h = os_file_open(path.c_str(), ShareMode::exclusive);
  ASSERT_GE(h, 0);
  std::mt19937 random(4242);
  Bytes b(1024);
  auto check_read = [&](std::uint32_t position) {
    ASSERT_EQ(os_file_seek(h, position), 0);
    const std::uint32_t expected = std::min<std::uint32_t>(1024, static_cast<std::uint32_t>(model.size() - position));
    ASSERT_EQ(os_file_read(h, b.data(), 1024), static_cast<int>(expected)) << position;
    ASSERT_EQ(0, std::memcmp(b.data(), model.data() + position, expected)) << position;
  };
  // Enough steps that the handle maps the file (after a thousand scattered
  // reads) and maps it again as it grows.
  for (int step = 0; step < 4000; ++step) {
    // Nodes of 1024 bytes, read and written anywhere, and now and then one
    // more at the end, so the file grows to many times its first length.
    const std::uint32_t nodes = static_cast<std::uint32_t>(model.size() / 1024);
    const std::uint32_t node = step % 20 == 0 ? nodes : static_cast<std::uint32_t>(random() % nodes);
    if (random() % 2 == 0 || node == nodes) {
      for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
      ASSERT_EQ(os_file_seek(h, node * 1024), 0);
      ASSERT_EQ(os_file_write(h, b.data(), 1024), 1024);
      if (node == nodes) model.resize(model.size() + 1024);
      std::memcpy(model.data() + std::size_t{node} * 1024, b.data(), 1024);
    }
    ASSERT_NO_FATAL_FAILURE(check_read(static_cast<std::uint32_t>(random() % nodes) * 1024));
    ASSERT_NO_FATAL_FAILURE(check_read(node * 1024));
  }
  EXPECT_GT(model.size(), 64u * 1024);
  EXPECT_EQ(os_file_close(h), 0);
  EXPECT_EQ(read_file_bytes(path), model);
}

}  // namespace
