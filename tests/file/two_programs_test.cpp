// Two programs sharing files: a forked child opens the files with handles of
// its own and plays the other register.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "file/io_status.h"
#include "file/record_space.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "tests/file/file_fixture.h"

namespace {

class OtherProgram {
 public:
  // Runs `setup` in a child with a file layer of its own; the child reports
  // its result and then holds on until finish().
  explicit OtherProgram(const std::function<int()>& setup) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      file_layer_release();  // the parent's tables; its handles stay untouched
      char result = static_cast<char>(file_layer_init(3, 50, 4) == 0 ? setup() : 99);
      (void)!write(ready_[1], &result, 1);
      char ignored;
      (void)!read(release_[0], &ignored, 1);
      _exit(0);
    }
    char result = 99;
    if (read(ready_[0], &result, 1) == 1) result_ = result;
  }
  ~OtherProgram() { finish(); }
  int result() const { return result_; }
  void finish() {
    if (pid_ <= 0) return;
    char go = 1;
    (void)!write(release_[1], &go, 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  int result_ = -1;
};

using TwoProgramsTest = FileLayerTest;

TEST_F(TwoProgramsTest, RecordLockedByTheOtherFailsAtOnceHeaderAfterRetries) {
  const std::string file0 = data_file("F0", 100, 0, 1);
  const std::string data = data_file("D3", 100, 1000, 1);
  OtherProgram other([&] {
    if (file_open(0, file0.c_str(), 1) != 0 || file_open(3, data.c_str(), 1) != 0) return 98;
    std::int16_t result = lock_record(500, &control_blocks[3]);
    if (result == 0) result = lock_record(0, &control_blocks[3]);
    return static_cast<int>(result);
  });
  ASSERT_EQ(other.result(), 0);
  ASSERT_EQ(file_open(0, file0.c_str(), 1), 0);
  ASSERT_EQ(file_open(3, data.c_str(), 1), 0);
  clear_faults();
  EXPECT_EQ(lock_record(500, &control_blocks[3]), status::record_locked);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 1);
  EXPECT_EQ(lock_record(600, &control_blocks[3]), 0);
  clear_faults();
  EXPECT_EQ(lock_record(0, &control_blocks[3]), status::record_locked);
  EXPECT_EQ(fault_call_count(FaultOperation::lock), 3002);
  EXPECT_EQ(data_new_record(3), 0u);
  EXPECT_EQ(io_status, status::record_locked);
  other.finish();
  // The other program has ended and its locks with it.
  EXPECT_EQ(lock_record(500, &control_blocks[3]), 0);
  EXPECT_NE(data_new_record(3), 0u);
}

TEST_F(TwoProgramsTest, SharingModesDecideWhoMayOpen) {
  const std::string exclusive = data_file("X", 100, 0, 0);
  const std::string shared = data_file("S", 100, 0, 1);
  OtherProgram other([&] {
    if (file_open(1, exclusive.c_str(), 0) != 0) return 1;
    return static_cast<int>(file_open(2, shared.c_str(), 8));
  });
  ASSERT_EQ(other.result(), 0);
  EXPECT_EQ(file_open(1, exclusive.c_str(), 0), status::open_refused);
  EXPECT_EQ(file_open(1, exclusive.c_str(), 8), status::open_refused);
  EXPECT_EQ(control_blocks[1].block_state, block_free);
  // The other only reads the second file: we may read it, not write it.
  EXPECT_EQ(file_open(2, shared.c_str(), 1), status::open_refused);
  EXPECT_EQ(file_open(2, shared.c_str(), 8), 0);
  other.finish();
  EXPECT_EQ(file_open(1, exclusive.c_str(), 0), 0);
}

}  // namespace
