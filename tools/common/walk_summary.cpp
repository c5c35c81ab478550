/*
 * Counts what a walk does and turns the counts into one summary line, at the walk's normal end or
 * from a break callback. count_read keeps the read count and the first failing status, which
 * note_walk_end then checks against the file. format_walk_counts builds the text for both endings;
 * the break callback takes no arguments, so it finds its walk through file-level variables set by
 * arm_interrupted_summary.
 */
#include "tools/common/walk_summary.h"

#include <cstdio>
#include <cstring>

#include "file/status_codes.h"
#include "isam/isam_examine.h"
#include "platform/console/console.h"

namespace {

// Appends text to out[used..capacity - 1), keeping room for the NUL.
void put_text(char* out, std::size_t capacity, std::size_t& used, const char* text) {
  while (*text != '\0' && used + 1 < capacity) out[used++] = *text++;
}

// Digits are produced lowest first and copied out in reverse: 105 is held as 5, 0, 1. The do loop
// gives 0 its one digit, and 24 places are enough for the 20 digits of the largest 64-bit value.
void put_number(char* out, std::size_t capacity, std::size_t& used, std::uint64_t value) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && used + 1 < capacity) out[used++] = digits[--n];
}

const char* armed_program = nullptr;
FileNumber armed_file = 0;
const WalkCounts* armed_counts = nullptr;

void write_interrupted_summary() {
  const WalkCounts* counts = armed_counts;
  if (counts == nullptr || armed_program == nullptr) return;
  char line[256];
  std::size_t used = format_walk_counts(line, sizeof line, armed_program, armed_file, *counts);
  // Starts at `used`, over the NUL that format_walk_counts wrote, and adds none of its own; the
  // line is therefore written by length.
  put_text(line, sizeof line, used, "; the walk was interrupted: the rest of the file was not examined\n");
  console_write_error_now(line, used);
}

}  // namespace

bool count_read(WalkCounts& counts, std::int16_t result) {
  if (result == 0) {
    count_one(counts.read);
    return true;
  }
  // Later failures do not replace the first: 101 followed by 42 leaves 101.
  if (counts.end_status == 0) counts.end_status = result;
  return false;
}

void note_walk_end(WalkCounts& counts, FileNumber data_file) {
  // The physical walk takes a short read for the end of the file.
  if (counts.end_status == status::no_record && inspect_data_file_cut_short(data_file)) counts.cut_short = true;
}

std::size_t format_walk_counts(char* out, std::size_t capacity, const char* program, FileNumber data_file,
                               const WalkCounts& counts) {
  if (capacity == 0) return 0;
  std::size_t used = 0;
  const auto number = [&](const std::atomic<std::uint32_t>& count, const char* label) {
    put_number(out, capacity, used, count.load(std::memory_order_relaxed));
    put_text(out, capacity, used, label);
  };
  put_text(out, capacity, used, program);
  put_text(out, capacity, used, ": file ");
  // A negative number is shown as 0, since the unsigned cast would turn it into a huge one.
  put_number(out, capacity, used, static_cast<std::uint64_t>(data_file < 0 ? 0 : data_file));
  put_text(out, capacity, used, ": ");
  number(counts.read, " records read, ");
  number(counts.faulty, " faulty, ");
  number(counts.written, " written, ");
  number(counts.deleted, " deleted, ");
  number(counts.skipped, " skipped, ");
  number(counts.failed, " failed");
  // The helpers stop at capacity - 1 at the latest, so this NUL fits even when the text was cut.
  out[used] = '\0';
  return used;
}

void print_walk_summary(const char* program, FileNumber data_file, const WalkCounts& counts) {
  std::fflush(stdout);
  char line[256];
  format_walk_counts(line, sizeof line, program, data_file, counts);
  std::fputs(line, stderr);
  // Tested first because a cut-short walk also ends with no_record, which by itself would pass for
  // a normal end.
  if (counts.cut_short)
    std::fprintf(stderr, "; the walk ended early: the file is shorter than its header says (status %d: %s): run tvdb check",
                 status::short_read, status_meaning(status::short_read));
  else if (counts.end_status != status::no_record)
    std::fprintf(stderr, "; the walk ended early, at status %d (%s): run tvdb check",
                 counts.end_status, status_meaning(counts.end_status));
  std::fputc('\n', stderr);
}

void arm_interrupted_summary(const char* program, FileNumber data_file, const WalkCounts& counts) {
  armed_program = program;
  armed_file = data_file;
  armed_counts = &counts;
  // Registered last, so that the callback finds the program, file and counts already in place.
  console_on_break_end(write_interrupted_summary);
}

void disarm_interrupted_summary() {
  // The callback is removed before the pointer it reads is cleared.
  console_on_break_end(nullptr);
  armed_counts = nullptr;
}
