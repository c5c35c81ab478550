// What a walk of one data file did, and the summary line tvaudit and tvmend
// write to standard error at its end, or when a break or a termination
// signal ends the walk early.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "file/types.h"

// The counts are atomics because the summary of an interrupted walk reads
// them in a signal handler (or the system's break thread); on their own
// thread each is changed by a plain load and store (count_one).
struct WalkCounts {
  std::atomic<std::uint32_t> read{0};     // records the walk read
  std::atomic<std::uint32_t> faulty{0};   // records found faulty
  std::atomic<std::uint32_t> written{0};  // rewritten
  std::atomic<std::uint32_t> deleted{0};  // deleted (tvmend's automatic deletion)
  std::atomic<std::uint32_t> skipped{0};  // faulty, left as they were by the operator
  std::atomic<std::uint32_t> failed{0};   // a rewrite or deletion that failed
  std::int16_t end_status = 0;  // the first read that did not give a record
  bool cut_short = false;       // the end came from a file shorter than its header says
};

inline void count_one(std::atomic<std::uint32_t>& count) {
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// With the set still open, after the walk's last read: notes whether the end
// of the file the walk reached is the end its header gives.
void note_walk_end(WalkCounts& counts, FileNumber data_file);
// Keeps the first failed read's status as the walk's end. true when the
// read gave a record.
bool count_read(WalkCounts& counts, std::int16_t result);

// "tvmend: file 1: 31 records read, 5 faulty, 0 written, 5 deleted, 0 skipped,
// 0 failed" into `out`, cut to `capacity` bytes with the NUL. No stdio, no
// allocation: the summary of an interrupted walk is made with it in a signal
// handler. The length written.
std::size_t format_walk_counts(char* out, std::size_t capacity, const char* program, FileNumber data_file,
                               const WalkCounts& counts);

// One line on standard error: the counts, and when the walk did not end at
// the end of the file (101), the status it ended with and a pointer to
// tvdb check, so that a cut-short scan is not taken for a clean one.
void print_walk_summary(const char* program, FileNumber data_file, const WalkCounts& counts);

// From now until disarm_interrupted_summary, a break or a termination signal
// that ends the program writes the counts as they stand, with "; the walk was
// interrupted", to standard error. `program` and `counts` must outlive it.
void arm_interrupted_summary(const char* program, FileNumber data_file, const WalkCounts& counts);
void disarm_interrupted_summary();
