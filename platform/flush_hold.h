// What the file layer needs of the flush to keep an exclusive file's writes
// in memory while flushes are deferred: whether they are deferred now, and a
// function the flush calls before it puts any file on disk, so that the kept
// writes reach the system first.
#pragma once

// Whether os_flush_written_files does nothing now (os_set_flush_deferred).
[[nodiscard]] bool os_flushes_deferred();
// hook runs at the start of every flush that puts files on disk, and of the
// end of a deferral, before any file is synced. nullptr removes it.
void os_set_before_flush(void (*hook)());
