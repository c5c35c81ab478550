// The changes of TVMEND and TVAUDIT in tvdb-undo.log, so that tvdb undo can
// take them back: each automatic deletion and each confirmed rewrite is
// logged with the record's bytes before it is made, and marked done once it
// succeeded. When the log cannot be written, the program says so once on
// standard error and goes on as it always did; its standard output never
// changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file/types.h"
#include "tools/common/utility_run.h"
#include "tools/undo_log/undo_entry.h"

struct ChangeLog {
  const char* program = "";  // "tvmend", "tvaudit": the entries' and the message's
  FileNumber data_file = 0;
  std::string file_name;
  std::uint16_t record_length = 0;
  bool given_up = false;  // said once on standard error; not tried again
};

// With the set open, before the walk.
void start_change_log(ChangeLog& log, const char* program, FileNumber data_file);

// Inside the update lock, before the change of the current record (which
// lies at `offset`). The entry, or none when nothing was logged.
std::optional<UndoId> log_deletion(ChangeLog& log, RecordOffset offset, const void* record);
// The record's bytes before the rewrite are read from the file.
std::optional<UndoId> log_rewrite(ChangeLog& log, RecordOffset offset, const void* new_record);

// After the change: done when `status` is 0, failed otherwise.
void log_outcome(ChangeLog& log, std::optional<UndoId> entry, std::int16_t status);

// The hooks of confirm_and_rewrite that log each rewrite of the current
// record of the log's data file; `entry` keeps the entry between the two.
RewriteHooks logged_rewrites(ChangeLog& log, std::optional<UndoId>& entry);
