// One-byte region locks, all placed on file number 0's handle, by which
// registers sharing the files keep apart. In an exclusive file every call
// returns 0 at once.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// Each call also gives 70 (the network drive was lost) or 71 (the system
// refused the call) when the lock call failed for a reason other than a busy
// byte; those are never tried again.

// Lock byte of a record or node: (file_number << 24) | (offset / unit).
std::uint32_t lock_position(FileNumber number, RecordOffset offset, std::uint16_t unit);

// Record locks: 0, or 42 (lock) and 41 (unlock); node locks: 0, or 50 and 51;
// 26 or 35 when file 0 cannot take the lock. read_lock_record cannot fail.
[[nodiscard]] std::int16_t lock_record(RecordOffset offset, FileControlBlock* block);
[[nodiscard]] std::int16_t unlock_record(RecordOffset offset, FileControlBlock* block);
std::int16_t read_lock_record(RecordOffset offset, FileControlBlock* block);  // always 0
[[nodiscard]] std::int16_t lock_node(RecordOffset offset, FileControlBlock* block);
[[nodiscard]] std::int16_t unlock_node(RecordOffset offset, FileControlBlock* block);

// Holds are counted per byte: locking a byte this program holds already adds
// a hold, and the byte is released at the system only with its last hold.
// How many holds this program has on the byte (0 when none).
int region_lock_holds(std::uint32_t position);
// The same for a record's byte; 0 in a file that takes no locks.
int record_lock_holds(RecordOffset offset, const FileControlBlock* block);
// The last of those two refusals since the previous call, or 0: an update
// whose undo failed as well (105) can still say what made it fail.
std::int16_t take_lock_refusal();
// The system drops every lock of a handle it closes: the counts go with them.
void region_locks_forget_handle(int handle);
