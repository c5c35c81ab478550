// The start-up, confirmation and ending that the two record-walking programs
// (tvmend, tvaudit) share: the argument letter, the warning note, opening and
// closing the database, and the confirmed rewrite of one record.
#pragma once

#include <cstdint>
#include <functional>

#include "file/types.h"
#include "tools/common/walk_summary.h"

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

// What a program does inside the update lock of each confirmed rewrite:
// tvmend logs it for tvdb undo. `before` is given the record about to be
// written, `after` the rewrite's status (0 when it succeeded).
struct RewriteHooks {
  std::function<void(const void* buffer)> before;
  std::function<void(std::int16_t status)> after;
};

// One line on standard error for an update that failed, with its status
// and what it means (another register's lock, a lost network drive), headed
// by the program that opened the database. Standard output is left as it is.
void report_failed_update(FileNumber data_file);

// Asks for Enter; on Enter rewrites the current record of `data_file` from
// `buffer` inside an update lock and prints `updated_message`, or
// "Error update to this record." with one more in `update_error_count`.
// Any other key writes nothing and prints nothing. The outcome is counted
// (written, skipped or failed) before the update lock is released, so that
// a break held back by the update sees it in the summary.
void confirm_and_rewrite(FileNumber data_file, void* buffer, const char* updated_message,
                         std::uint16_t& update_error_count, WalkCounts& counts, const RewriteHooks& hooks = {});

// Closes the database ("ISAM CLOSE ERROR" on failure) and prints the count of
// failed updates when there were any.
void finish_run(std::uint16_t update_error_count);
