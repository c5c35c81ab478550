// Reading tvdb-undo.log back: every entry with what became of it, for
// tvdb undo and its --list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/undo_log/undo_entry.h"

enum class UndoState : std::uint8_t {
  pending,  // no done or failed line: the change may not have happened
  done,
  failed,
};

struct UndoEntry {
  UndoId id = 0;            // the byte position of its line
  bool old_format = false;  // a line of the older format: listed, never undone
  std::string time;
  UndoChange change;
  UndoState state = UndoState::pending;
  std::int16_t failed_status = 0;
  std::optional<UndoId> undone_by;  // the done undo entry that took it back
};

struct UndoLogContents {
  std::vector<UndoEntry> entries;          // in the order of the log
  std::vector<std::size_t> unreadable;     // line numbers (from 1) of lines that are none of the log's
};

// Reads the log. Empty, or why it could not be read; a log that does not
// exist is an empty one.
std::string read_undo_log(UndoLogContents& contents, const char* log);

// Whether tvdb undo takes the entry back: a change marked done, not of the
// older format, not itself an undo, not undone already, and not a relink.
bool undoable(const UndoEntry& entry);

// The undoable entries, newest first.
std::vector<const UndoEntry*> undoable_entries(const UndoLogContents& contents);
