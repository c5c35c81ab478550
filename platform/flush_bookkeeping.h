// Which files still have to be put on disk: counts for tests.
#pragma once

// Files that the next effective flush would put on disk: open handles written
// since the last flush, and closed ones kept for a deferred flush. For tests.
int os_files_awaiting_flush();

// Files put on disk (fdatasync, FlushFileBuffers) by this layer since the
// program started. For tests.
int os_data_syncs();
