// The Windows part of the handle table: what a released entry forgets.
#include "platform/windows/handle_table.h"

void release_handle(OsHandle* entry) {
  entry->in_use = false;
  entry->file = INVALID_HANDLE_VALUE;
  entry->full_path.clear();
  entry->position = 0;
  entry->written = false;
  entry->ahead.reset();
  entry->ahead_start = 0;
  entry->ahead_length = 0;
  entry->read_end = 0;
  entry->held_bytes.clear();
}
