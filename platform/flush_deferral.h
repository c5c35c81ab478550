// The flush's policy on every system: a flush does nothing while flushes are
// deferred (bulk loads), the end of a deferral flushes, a written file closed
// meanwhile is kept for that flush (at most max_kept_files distinct files,
// past which a close flushes at once), and the counts the tests read
// (flush_bookkeeping.h). Each system's os_flush.cpp puts the files on disk
// and keeps the closed ones in its own way.
#pragma once

#include <cstddef>

constexpr std::size_t max_kept_files = 256;

// Whether flushes are deferred now.
bool flush_is_deferred();

// Counts a file put on disk, by whichever call.
void count_data_sync();
// Counts a file whose pages were only written out (see flush_plan.h).
void count_written_out();

// Each system's part: puts every handle written since the last flush and
// every kept file on disk, and forgets the kept files.
void flush_everything();
// Each system's part: the closed files kept for the deferred flush.
std::size_t kept_file_count();
