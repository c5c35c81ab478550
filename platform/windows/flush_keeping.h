// Between closing a written handle and the deferred flush.
#pragma once

#include "platform/windows/handle_table.h"

// Called when a handle written since the last flush is closed, before the
// Windows handle is closed. When flushes are not deferred the file is put on
// disk now; while they are deferred its name is remembered, and the end of
// the deferral puts it on disk.
void note_written_file_closed(const OsHandle& entry);
