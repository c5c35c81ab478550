// Which files still have to be put on disk: counts for tests.
#pragma once

// Files that the next effective flush would put on disk: open handles written
// since the last flush, and closed ones kept for a deferred flush. For tests.
int os_files_awaiting_flush();

// Files put on disk by this layer since the program started, whichever call
// did it (fdatasync, a write-out that a later fdatasync made durable,
// FlushFileBuffers). For tests.
int os_data_syncs();

// Of those, the files whose pages were only written out (see
// platform/flush_plan.h); always 0 where the system offers no write-out.
int os_files_written_out();
