// A test mode in which this system's region locks bind transfers as Windows
// locks do (and as a strictly locking network share does): with
// TAVREL_TEST_MANDATORY_LOCKS=1 in the environment, every read and write of
// a keyed file first asks whether another handle (of this program or another)
// holds a lock on any byte it covers, and if one does it is refused with
// EACCES, as the network client refuses it. The same code then runs as on
// such a share: the wait, the busy status, the retries above.
#pragma once

#include <cstdint>

// Whether the test mode is on (the environment is read once).
bool mandatory_locks_emulated();

// Whether another open file description holds a lock on a byte of
// [offset, offset + count) of the descriptor's file. Region locks are
// open-file-description locks, which belong to the handle: the locks of the
// handle asking never count, those of every other handle do, in this program
// or another. The sharing-mode bytes at 2^40 lie beyond any transfer.
bool locked_by_another_handle(int fd, std::uint64_t offset, std::uint32_t count);
