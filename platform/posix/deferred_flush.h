// Between closing a written handle and the deferred flush.
#pragma once

// Called when a handle written since the last flush is closed. When flushes
// are not deferred the file is put on disk now and false is returned: the
// caller closes the descriptor. While they are deferred the descriptor is
// kept, its locks dropped, until the deferral ends; true is returned and the
// caller must not close it. When a descriptor of the same file is kept
// already, nothing is synced and false is returned: the kept one will flush
// the file.
bool keep_for_deferred_flush(int fd);
