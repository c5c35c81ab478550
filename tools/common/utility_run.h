// The start-up, confirmation and ending that the two record-walking programs
// (tvmend, tvaudit) share: the argument letter, the warning note, opening and
// closing the database, and the confirmed rewrite of one record.
#pragma once

#include <cstdint>

#include "file/types.h"

// The place of the argument's first character in "ICVO" (0 Inventory,
// 1 Customer, 2 Vendor, 3 Operator), or -1 when there is no argument or its
// first character is none of those upper-case letters.
int file_letter_index(int argc, char** argv);

// "\nCommand: <program> [I/C/V/O]\n" and the parameter line.
void print_usage_lines(const char* program);

// The warning note, then one key stroke: any key (or the end of input) goes
// on; the break key ends the program here.
void wait_for_go_ahead();

// Opens the database of "ZK$.P" in the current directory. On failure prints
// "ISAM OPEN ERROR... (status, file)" and returns false; standard error gets
// one line, headed by `program`, naming the file as ZK$.P writes it, its file
// number and why it could not be opened. The records that the
// walk of `data_file` reads into its buffer must fit the `buffer_size` bytes:
// a damaged header with a longer record length would have every read run past
// the buffer, so such a database is reported as an open failure (56, with the
// data file's number) and closed again before anything is read.
bool open_database(const char* program, FileNumber data_file, std::uint16_t buffer_size);

// One line on standard error for an update that failed, with its status
// and what it means (another register's lock, a lost network drive), headed
// by the program that opened the database. Standard output is left as it is.
void report_failed_update(FileNumber data_file);

enum class RewriteOutcome { written, skipped, failed };

// Asks for Enter; on Enter rewrites the current record of `data_file` from
// `buffer` inside an update lock and prints `updated_message`, or
// "Error update to this record." with one more in `update_error_count`.
// Any other key writes nothing and prints nothing.
RewriteOutcome confirm_and_rewrite(FileNumber data_file, void* buffer, const char* updated_message,
                                   std::uint16_t& update_error_count);

// What a walk of one data file did, for the summary on standard error.
struct WalkCounts {
  std::uint32_t read = 0;     // records the walk read
  std::uint32_t faulty = 0;   // records found faulty
  std::uint32_t written = 0;  // rewritten or deleted
  std::uint32_t skipped = 0;  // faulty, left as they were by the operator
  std::uint32_t failed = 0;   // a rewrite or deletion that failed
  std::int16_t end_status = 0;  // the first read that did not give a record
  bool cut_short = false;       // the end came from a file shorter than its header says
};

// With the set still open, after the walk's last read: notes whether the end
// of the file the walk reached is the end its header gives.
void note_walk_end(WalkCounts& counts, FileNumber data_file);
// Counts one outcome of confirm_and_rewrite.
void count_rewrite(WalkCounts& counts, RewriteOutcome outcome);
// Keeps the first failed read's status as the walk's end. true when the
// read gave a record.
bool count_read(WalkCounts& counts, std::int16_t result);

// One line on standard error: the counts, and when the walk did not end at
// the end of the file (101), the status it ended with and a pointer to
// tvdb check, so that a cut-short scan is not taken for a clean one.
void print_walk_summary(const char* program, FileNumber data_file, const WalkCounts& counts);

// Closes the database ("ISAM CLOSE ERROR" on failure) and prints the count of
// failed updates when there were any.
void finish_run(std::uint16_t update_error_count);
