// Taking back one entry of tvdb-undo.log through the ISAM layer: a rewrite
// is rewritten to the old bytes, a deleted record is put back at its old
// offset, a restored one is deleted again; the keys follow in every case.
// An entry whose record has changed since is refused. Each undo is itself
// an entry of the log ("restore by undo of 812"), marked done once it
// succeeded, which is how the log knows that 812 is undone.
#pragma once

#include <string>

#include "tools/tvdb/records/record_session.h"
#include "tools/undo_log/undo_log_read.h"

struct UndoOutcome {
  bool undone = false;
  std::string message;  // what was done, or why not (naming the entry)
  std::string warning;  // undone, but the log could not mark it done
};

// With `session` open on the entry's data file.
UndoOutcome apply_undo_entry(const RecordSession& session, const UndoEntry& entry);

// File names compare as DOS names do, whatever their case.
bool same_file_name(const std::string& a, const std::string& b);

// "entry 812 (release by tvmend at 2024-05-01T10:00:00Z)"
std::string entry_name(const UndoEntry& entry);
