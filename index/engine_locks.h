// Node and header locks taken by one insertion or deletion. The engine notes
// each lock it holds, so that an operation that fails half-way releases what
// it still holds instead of leaving other registers waiting for it.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// lock_node / unlock_node with bookkeeping; 0 or their status (in io_status).
// Offset 0 is the index file's header lock.
std::int16_t engine_lock(FileControlBlock* member, std::uint32_t offset);
std::int16_t engine_unlock(FileControlBlock* member, std::uint32_t offset);

// Releases every lock still noted, keeping io_status as it was. Returns the
// status it was given, so that failure paths can end in one call.
std::int16_t engine_release_locks(FileControlBlock* member, std::int16_t status);

// How many times engine_lock runs through lock_node's retries before it gives
// up on a busy node (1 unless set). An insertion whose key is in and counted
// already waits longer for the locks that pass its splits up: until then
// every other register reaches the new node only through a right link.
void engine_set_patience(int rounds);

// Locks noted as held (for tests).
int engine_locks_held();
