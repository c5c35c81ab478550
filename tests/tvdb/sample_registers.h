// Registers for the tests that read beside them: forked processes that add,
// rewrite and delete Inventory records of the sample's shared set (POSIX).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file/status_codes.h"
#include "isam/isam.h"
#include "tests/tvdb/tvdb_harness.h"
#include "tools/sampledb/sample_database.h"

namespace sample_registers {

using Clock = std::chrono::steady_clock;
constexpr std::size_t description_at = sample::inventory_description_position;
constexpr std::size_t description_width = sample::inventory_description_width;

inline bool busy(std::int16_t status) {
  return status == status::record_locked || status == status::node_locked || status == status::unlock_failed ||
         status == status::node_unlock_failed;
}

// One register for `run_for`: rewrites the records whose item number falls
// to it, adds a record of its own and deletes it again, in lock mode
// `lock_mode` (0: the update locks for itself; 2: the record is locked as it
// is read, until the mode goes back to 0). Exit 42 when every step ended in
// success or in a busy status, else the status that stopped it (below 42).
inline int run_register(const std::string& dir, int which, int lock_mode, std::chrono::milliseconds run_for) {
  if (chdir(dir.c_str()) != 0 || isam_open("ZK$.P") != 0) return 1;
  const std::uint16_t length = read_header("INVENT.DAT").record_length;
  std::vector<std::uint8_t> record(length), found(length);
  std::vector<std::string> mine;
  for (std::int16_t rc = isam_first_record(sample::inventory_file, record.data()); rc == 0;
       rc = isam_next_record(sample::inventory_file, record.data())) {
    const std::string number(reinterpret_cast<const char*>(record.data()), 6);
    if (std::atoi(number.c_str()) % 3 == which) mine.push_back(number);
  }
  const auto failed = [](std::int16_t rc) { return rc != 0 && !busy(rc); };
  const auto end = Clock::now() + run_for;
  int round = 0;
  while (Clock::now() < end) {
    const char letter = static_cast<char>('a' + (which * 8 + round++) % 26);
    for (const std::string& number : mine) {
      if (isam_lock(static_cast<std::int16_t>(lock_mode)) != 0) return 2;
      // The record is read into one buffer and written from another: the
      // layer takes the old keys from the buffer the record was read into.
      std::int16_t rc = isam_find_record(sample::inventory_index, number.data(), found.data());
      if (rc == 0) {
        record = found;
        std::memset(record.data() + description_at, letter, description_width);
        rc = isam_rewrite_record(sample::inventory_file, record.data());
      }
      if (isam_lock(0) != 0) return 8;
      if (failed(rc)) return 3;
    }
    // An add of a record of its own and its deletion.
    char added[8];
    std::snprintf(added, sizeof added, "9%d%04d", which, round % 10000);
    std::memcpy(record.data(), added, 6);
    std::memset(record.data() + description_at, letter, description_width);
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
    }
  }
  return isam_close() == 0 ? 42 : 7;
}

}  // namespace sample_registers
