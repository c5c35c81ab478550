// A walk's steps that the read-ahead buffer answers as it stands (the walk's
// cursor over the slots already buffered) against the faults a test injects
// and the writes another register makes: a step in the middle of a buffer
// counts its fault point as every read does and fails as armed, and a walk
// that resumes after a pause, mid-buffer, shows what another register wrote
// meanwhile into the slots the buffer still holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/fault_injection.h"
#include "platform/os_files.h"
#include "tests/platform/share_mode_name.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint32_t walk_slot = 512;
constexpr std::uint32_t slots_per_buffer = 64 * 1024 / walk_slot;

Bytes cursor_pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 509 + 3);
  return b;
}

// One step of a walk in place at `position`: the count, and the bytes where
// the handle left them.
int step(int handle, std::uint32_t position, std::uint8_t* scratch, const std::uint8_t** bytes) {
  if (os_file_seek(handle, position) != 0) return -2;
  return os_file_read_ahead_in_place(handle, scratch, walk_slot, bytes);
}

struct FaultedStep {
  const char* where;
  std::uint32_t index;  // the walk's step, from 0
};

constexpr FaultedStep faulted_steps[] = {
    {"the first step, which fills the buffer", 0},
    {"the first step the buffer answers", 1},
    {"a step in the middle of the buffer", 77},
    {"the last step the buffer holds", slots_per_buffer - 1},
    {"the step that fills the next buffer", slots_per_buffer},
    {"the middle of the second buffer", slots_per_buffer + 50},
};

TEST(WalkCursor, AFaultArmedForAnyStepHitsThatStepAndNoOther) {
  const Bytes file = cursor_pattern(3 * 64 * 1024 + 4 * walk_slot);
  const std::uint32_t steps = static_cast<std::uint32_t>(file.size() / walk_slot);
  for (ShareMode mode : {ShareMode::exclusive, ShareMode::read_only, ShareMode::shared}) {
    for (FaultKind kind : {FaultKind::fail, FaultKind::short_transfer}) {
      for (const FaultedStep& faulted : faulted_steps) {
        SCOPED_TRACE(testing::Message() << name_of(mode) << ", " << (kind == FaultKind::fail ? "fail" : "short")
                                        << ", " << faulted.where);
        TempDir dir;
        const std::string path = dir.file("INVENT.DAT");
        write_file_bytes(path, file);
        const int h = os_file_open(path.c_str(), mode);
        ASSERT_GE(h, 0);
        clear_faults();
        inject_fault(FaultOperation::read, static_cast<int>(faulted.index) + 1, kind);
        long long reads = 0;
        for (std::uint32_t i = 0; i < steps; ++i) {
          const std::uint32_t position = i * walk_slot;
          std::uint8_t scratch[walk_slot];
          const std::uint8_t* bytes = nullptr;
          const int n = step(h, position, scratch, &bytes);
          ++reads;
          if (i == faulted.index && kind == FaultKind::fail) {
            ASSERT_EQ(n, -1) << "step " << i;
            // The walk tries the step again, and it goes through.
            ASSERT_EQ(step(h, position, scratch, &bytes), static_cast<int>(walk_slot)) << "step " << i << " again";
            ++reads;
          } else if (i == faulted.index) {
            ASSERT_EQ(n, static_cast<int>(walk_slot / 2)) << "step " << i;
            ASSERT_EQ(0, std::memcmp(bytes, file.data() + position, walk_slot / 2)) << "step " << i;
            continue;
          } else {
            ASSERT_EQ(n, static_cast<int>(walk_slot)) << "step " << i;
          }
          ASSERT_EQ(0, std::memcmp(bytes, file.data() + position, walk_slot)) << "step " << i;
        }
        EXPECT_EQ(fault_call_count(FaultOperation::read), reads) << "every step counts one read";
        clear_faults();
        EXPECT_EQ(os_file_close(h), 0);
      }
    }
  }
}

struct Rewrite {
  const char* where;
  std::uint32_t after_step;  // the walk's step at which it pauses
  std::uint32_t rewritten;   // the walk_slot another register rewrites meanwhile
};

// The walk's first fill holds slots 0 to slots_per_buffer - 1.
constexpr Rewrite rewrites[] = {
    {"the next walk_slot", 5, 6},
    {"a walk_slot in the middle of what the buffer still holds", 5, 60},
    {"the last walk_slot the buffer holds", 40, slots_per_buffer - 1},
    {"a walk_slot the walk passed, and the next", 30, 29},
};

// Another register rewrites a walk_slot the walk's buffer holds while the walk
// waits (at an operator's prompt); when the walk goes on, every step shows
// the file as it is then. On a read_only handle the write comes from a
// program that ignores the sharing modes (on Windows the system lets no one
// write a file held read_only).
TEST(WalkCursor, AWalkResumedMidBufferShowsWhatAnotherRegisterWrote) {
  for (ShareMode mode : modes_others_can_write()) {
    for (const Rewrite& rewrite : rewrites) {
      SCOPED_TRACE(testing::Message() << name_of(mode) << ", " << rewrite.where);
      TempDir dir;
      const std::string path = dir.file("INVENT.DAT");
      Bytes file = cursor_pattern(2 * 64 * 1024);
      write_file_bytes(path, file);
      const int reader = os_file_open(path.c_str(), mode);
      ASSERT_GE(reader, 0);
      std::uint8_t scratch[walk_slot];
      const std::uint8_t* bytes = nullptr;
      for (std::uint32_t i = 0; i <= rewrite.after_step; ++i) {
        ASSERT_EQ(step(reader, i * walk_slot, scratch, &bytes), static_cast<int>(walk_slot));
        ASSERT_EQ(0, std::memcmp(bytes, file.data() + i * walk_slot, walk_slot)) << "step " << i;
      }
      // The whole walk_slot changes, and the next one's first byte with it.
      const std::uint32_t at = rewrite.rewritten * walk_slot;
      Bytes changed(file.begin() + at, file.begin() + at + walk_slot + 1);
      for (std::uint8_t& b : changed) b = static_cast<std::uint8_t>(b ^ 0xA5);
      if (mode == ShareMode::shared) {
        const int writer = os_file_open(path.c_str(), ShareMode::shared);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(os_file_seek(writer, at), 0);
        ASSERT_EQ(os_file_write(writer, changed.data(), static_cast<std::uint32_t>(changed.size())),
                  static_cast<int>(changed.size()));
        ASSERT_EQ(os_file_close(writer), 0);
      } else {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(out);
        out.seekp(at);
        out.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
        out.close();
        ASSERT_FALSE(out.fail());
      }
      std::copy(changed.begin(), changed.end(), file.begin() + at);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::uint32_t from = std::min(rewrite.after_step + 1, rewrite.rewritten);
      for (std::uint32_t i = from; i < slots_per_buffer + 4; ++i) {
        ASSERT_EQ(step(reader, i * walk_slot, scratch, &bytes), static_cast<int>(walk_slot)) << "step " << i;
        ASSERT_EQ(0, std::memcmp(bytes, file.data() + i * walk_slot, walk_slot)) << "step " << i;
      }
      EXPECT_EQ(os_file_close(reader), 0);
    }
  }
}

}  // namespace
