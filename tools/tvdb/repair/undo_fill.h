// Taking back a fill of tvdb repair: the bytes it found past the data file's
// used end (a slot that looked active but that nothing proved, the piece of
// a cut-off record, a stale link) are written there again. They go back past
// the used end, as they were, and not into the record space: making them a
// record is taking them in on a guess, which tvdb load of
// tvdb-unproven-FILENO.raw does on the technician's word. The bytes must
// still be the 0xFF the repair left, past the used end; otherwise the space
// has been used since and the entry is refused. The data file is held
// exclusively while its bytes are written, so no register's add meets them.
#pragma once

#include "tools/database_model/database_layout.h"
#include "tools/tvdb/repair/undo_entry_apply.h"
#include "tools/undo_log/undo_log_read.h"

// With no set open on the entry's data file `data`.
UndoOutcome apply_fill_undo(const DataFileSpec& data, const UndoEntry& entry);
