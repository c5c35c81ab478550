// The handle entry of the system this layer is built for, for the
// system-independent parts of the layer (the handle table, the flush's
// bookkeeping) that use the fields every system's entry has: in_use, mode,
// position, written and the read-ahead buffer.
#pragma once

#ifdef _WIN32
#include "platform/windows/handle_table.h"
#else
#include "platform/posix/handle_table.h"
#endif
