// Which files still have to be put on disk, for os_flush_written_files and
// for closing a written handle.
#pragma once

// Called when a handle written since the last flush is closed. When flushes
// are not deferred the file is put on disk now and false is returned: the
// caller closes the descriptor. While they are deferred the descriptor is
// kept, its locks dropped, until the deferral ends; true is returned and the
// caller must not close it. When a descriptor of the same file is kept
// already, nothing is synced and false is returned: the kept one will flush
// the file.
bool keep_for_deferred_flush(int fd);

// Files that the next effective flush would put on disk: open handles written
// since the last flush, and closed ones kept for a deferred flush. For tests.
int os_files_awaiting_flush();

// fdatasync calls made by this layer since the program started. For tests.
int os_data_syncs();
