// Appending to tvdb-undo.log: every program that changes a record slot
// (tvmend, tvdb set-key, delete and undo; repair for each slot it changes)
// does it in three steps,
//
//   UndoAppend entry = undo_log_begin(change);   // old bytes on disk first
//   ... the change ...
//   succeeded ? undo_log_done(entry.id) : undo_log_failed(entry.id, status);
//
// so that the log never offers to undo a change that did not happen. A
// program that cannot append decides itself whether it may change the record
// all the same (tvdb refuses; tvmend says so once and goes on as it always
// did).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/undo_log/undo_entry.h"

// In the database directory, which is the working directory of every program.
inline constexpr const char* undo_log_name = "tvdb-undo.log";

struct UndoAppend {
  bool written = false;
  UndoId id = 0;
  std::string error;  // why not, when not written
};

// Appends the entry and puts it on disk.
UndoAppend undo_log_begin(const UndoChange& change, const char* log = undo_log_name);

// Several entries in one append and one trip to the disk, for a change of
// several slots in one write (tvdb repair's fill of the space past the used
// end). `ids` gets each entry's id, in order.
UndoAppend undo_log_begin_all(const std::vector<UndoChange>& changes, std::vector<UndoId>& ids,
                              const char* log = undo_log_name);
std::string undo_log_done_all(const std::vector<UndoId>& ids, const char* log = undo_log_name);
std::string undo_log_failed_all(const std::vector<UndoId>& ids, std::int16_t status, const char* log = undo_log_name);

// Empty when the log can be appended to now (it is created when missing),
// otherwise why not: for a program that must not change anything it cannot
// log, asked before its first change.
std::string undo_log_writable(const char* log = undo_log_name);

// Marks the entry done, or failed (the change did not happen, or was taken
// back). Empty, or why the line could not be appended.
std::string undo_log_done(UndoId id, const char* log = undo_log_name);
std::string undo_log_failed(UndoId id, std::int16_t status, const char* log = undo_log_name);

// The three kinds of change, built for undo_log_begin: the bytes of the slot
// at `offset` of data file `file` are about to be changed, released or
// restored (made an active record again).
UndoChange undo_rewrite(const std::string& program, FileNumber file, const std::string& file_name,
                        RecordOffset offset, std::vector<std::uint8_t> old_bytes,
                        std::vector<std::uint8_t> new_bytes);
UndoChange undo_release(const std::string& program, FileNumber file, const std::string& file_name,
                        RecordOffset offset, std::vector<std::uint8_t> old_bytes);
UndoChange undo_restore(const std::string& program, FileNumber file, const std::string& file_name,
                        RecordOffset offset, std::vector<std::uint8_t> old_bytes,
                        std::vector<std::uint8_t> new_bytes);
