// Registers for the tests that read beside them: forked processes that add,
// rewrite and delete Inventory records of the sample's shared set, each
// keeping a log of every record image it writes (POSIX).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file/status_codes.h"
#include "isam/isam.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace sample_registers {

using Clock = std::chrono::steady_clock;
constexpr std::size_t description_at = sample::inventory_description_position;
constexpr std::size_t description_width = sample::inventory_description_width;

// Inventory records numbered from here on are left alone by every register
// (the tests plant damage among them); the registers' own adds are numbered
// from 900000.
constexpr int still_first = 500000;

inline bool busy(std::int16_t status) {
  return status == status::record_locked || status == status::node_locked || status == status::unlock_failed ||
         status == status::node_unlock_failed;
}

// One register for `run_for`, or until `stop_file` exists or the process
// that forked it is gone: rewrites the records whose item number falls to it
// (below still_first), adds a record of its own and deletes it again, in
// lock mode `lock_mode` (0: the update locks for itself; 2: the record is
// locked as it is read, until the mode goes back to 0). Every image it hands
// to a rewrite or an add is appended to `log_file` first (when named), or
// with `Log::rounds` only a byte at the end of each round, which keeps the
// log of a long run small. Exit 42 when every step ended in success or in a
// busy status, else the status that stopped it (below 42).
enum class Log { images, rounds };
inline int run_register(const std::string& dir, int which, int lock_mode, std::chrono::milliseconds run_for,
                        const std::string& log_file = "", const std::string& stop_file = "",
                        Log what = Log::images) {
  const pid_t parent = getppid();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, std::fclose);
  if (!log_file.empty()) {
    log.reset(std::fopen(log_file.c_str(), "ab"));
    if (log == nullptr) return 9;
  }
  if (chdir(dir.c_str()) != 0 || isam_open("ZK$.P") != 0) return 1;
  const std::uint16_t length = read_header("INVENT.DAT").record_length;
  std::vector<std::uint8_t> record(length), found(length);
  std::vector<std::string> mine;
  for (std::int16_t rc = isam_first_record(sample::inventory_file, record.data()); rc == 0;
       rc = isam_next_record(sample::inventory_file, record.data())) {
    const std::string number(reinterpret_cast<const char*>(record.data()), 6);
    const int n = std::atoi(number.c_str());
    if (n < still_first && n % 3 == which) mine.push_back(number);
  }
  const auto failed = [](std::int16_t rc) { return rc != 0 && !busy(rc); };
  // The log is flushed after each image, so that a reader of it sees every
  // image already written; a log that cannot be written ends the register.
  const auto logged = [&](const std::vector<std::uint8_t>& image) {
    return log == nullptr || what == Log::rounds ||
           (std::fwrite(image.data(), 1, image.size(), log.get()) == image.size() && std::fflush(log.get()) == 0);
  };
  const auto told_to_stop = [&] {
    return getppid() != parent || (!stop_file.empty() && access(stop_file.c_str(), F_OK) == 0);
  };
  const auto end = Clock::now() + run_for;
  int round = 0;
  int serial = 0;
  std::set<int> left;  // numbers of adds still in the file
  while (Clock::now() < end && !told_to_stop()) {
    const char letter = static_cast<char>('a' + (which * 8 + round++) % 26);
    for (const std::string& number : mine) {
      if (isam_lock(static_cast<std::int16_t>(lock_mode)) != 0) return 2;
      // The record is read into one buffer and written from another: the
      // layer takes the old keys from the buffer the record was read into.
      std::int16_t rc = isam_find_record(sample::inventory_index, number.data(), found.data());
      if (rc == 0) {
        record = found;
        std::memset(record.data() + description_at, letter, description_width);
        if (!logged(record)) return 10;
        rc = isam_rewrite_record(sample::inventory_file, record.data());
      }
      if (isam_lock(0) != 0) return 8;
      if (failed(rc)) return 3;
    }
    // An add of a record of its own and its deletion. A deletion that met a
    // busy lock leaves its record in the file, and its number is not used
    // again: a long run goes round the ten thousand numbers.
    do serial = (serial + 1) % 10000;
    while (left.count(serial) != 0);
    char added[8];
    std::snprintf(added, sizeof added, "9%d%04d", which, serial);
    std::memcpy(record.data(), added, 6);
    std::memset(record.data() + description_at, letter, description_width);
    if (!logged(record)) return 10;
    if (isam_lock(static_cast<std::int16_t>(lock_mode)) != 0) return 4;
    std::int16_t rc = isam_add_record(sample::inventory_file, record.data());
    if (isam_lock(0) != 0) return 8;
    if (failed(rc)) return 5;
    if (rc == 0) {
      if (isam_lock(static_cast<std::int16_t>(lock_mode)) != 0) return 4;
      rc = isam_find_record(sample::inventory_index, added, found.data());
      if (rc == 0) rc = isam_delete_record(sample::inventory_file);
      if (isam_lock(0) != 0) return 8;
      if (failed(rc)) return 6;
      if (rc != 0) left.insert(serial);
      if (left.size() > 9000) return 11;
    }
    if (log != nullptr && what == Log::rounds && (std::fputc('.', log.get()) == EOF || std::fflush(log.get()) != 0))
      return 10;
  }
  return isam_close() == 0 ? 42 : 7;
}

// Three registers forked on the sample's set in `dir` (lock modes 2, 0 and
// 2), each with its log in `logs`, working until stop().
class Registers {
 public:
  Registers(const std::string& dir, const std::string& logs, Log what = Log::images)
      : logs_(logs), stop_file_(logs + "/stop") {
    for (int which = 0; which < 3; ++which) {
      const pid_t child = fork();
      if (child == 0)
        _exit(run_register(dir, which, which == 1 ? 0 : 2, std::chrono::hours(2), log_file(which), stop_file_, what));
      if (child > 0) pids_.push_back(child);
    }
    EXPECT_EQ(pids_.size(), 3u) << "fork failed";
  }
  ~Registers() {
    if (!stopped_) stop();
  }
  Registers(const Registers&) = delete;
  Registers& operator=(const Registers&) = delete;

  // Waits until every register has logged something (or has ended): true
  // when they all work.
  bool wait_until_working() {
    for (int waited = 0; waited < 6000; ++waited) {
      bool all = true;
      for (int which = 0; which < 3; ++which) all = all && !read_file_bytes(log_file(which)).empty();
      if (all) return true;
      for (pid_t child : pids_)
        if (waitpid(child, nullptr, WNOHANG) == child) {
          ADD_FAILURE() << "a register ended before it wrote anything";
          std::erase(pids_, child);
          return false;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the registers wrote nothing for a minute";
    return false;
  }

  // Tells them to stop and waits for them; each must end with 42.
  void stop() {
    stopped_ = true;
    write_file_bytes(stop_file_, Bytes{1});
    for (pid_t child : pids_) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 42) << "a register failed";
    }
  }

  // The rounds the registers made, of registers that log rounds.
  std::size_t rounds() const {
    std::size_t made = 0;
    for (int which = 0; which < 3; ++which) made += read_file_bytes(log_file(which)).size();
    return made;
  }

  // Every image the registers wrote, by item number (its first six bytes),
  // `length` bytes each; after stop() of registers that log images.
  std::map<std::string, std::set<std::string>> images(std::size_t length) const {
    std::map<std::string, std::set<std::string>> by_number;
    for (int which = 0; which < 3; ++which) {
      const Bytes log = read_file_bytes(log_file(which));
      EXPECT_EQ(log.size() % length, 0u) << "register " << which << "'s log";
      for (std::size_t at = 0; at + length <= log.size(); at += length) {
        const std::string image(log.begin() + static_cast<std::ptrdiff_t>(at),
                                log.begin() + static_cast<std::ptrdiff_t>(at + length));
        by_number[image.substr(0, 6)].insert(image);
      }
    }
    return by_number;
  }

 private:
  std::string log_file(int which) const { return logs_ + "/register-" + std::to_string(which) + ".log"; }

  std::string logs_;
  std::string stop_file_;
  std::vector<pid_t> pids_;
  bool stopped_ = false;
};

}  // namespace sample_registers
