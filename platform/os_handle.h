// The handle entry of the system this layer is built for, for the
// system-independent parts of the layer (the handle table, the flush's
// bookkeeping, the transfers and the read-ahead, the region locks'
// bookkeeping) that use the fields every system's entry has: in_use, mode,
// position, written, the read-ahead buffer (ahead, ahead_start,
// ahead_length, ahead_filled, read_end) and held_bytes.
#pragma once

#ifdef _WIN32
#include "platform/windows/handle_table.h"
#else
#include "platform/posix/handle_table.h"
#endif
