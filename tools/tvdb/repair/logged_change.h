// One change of one record by a tvdb command (set-key, delete, undo): the
// undo log entry on disk first, the change through the ISAM layer with busy
// locks waited for, then the entry marked done or failed. A change that did
// not happen never leaves an entry that tvdb undo would take back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/database_model/database_layout.h"
#include "tools/undo_log/undo_entry.h"

struct ChangeResult {
  std::string error;     // empty when the change was made
  std::string warning;   // made, but the log could not mark it done
  UndoId entry = 0;      // the log entry of the change
};

// With the set of change.file open. `update` makes the change and returns
// 0 or a status. The error of a failed change says whether anything changed:
// a record another register holds is named, with the advice to try again.
ChangeResult make_logged_change(const DataFileSpec& data, const UndoChange& change,
                                const std::function<std::int16_t()>& update);
