// A read of a file that nobody else may write, looked at where the system's
// mapping of the file holds the bytes instead of copied into a buffer.
#pragma once

#include <cstdint>

#include "file/control_block.h"
#include "platform/os_file_examine.h"

enum class InPlaceRead {
  examined,  // examine ran over the bytes file_io(Transfer::read, ...) would have read
  not_held,  // nothing was read: read the bytes with file_io instead
  failed,    // the read failed: io_status says how, as after file_io
};

// Calls examine(bytes, context) on the length bytes at position of the
// block's file (see os_file_examine_in_place for what examine may do). The
// handle's position is left where it was.
InPlaceRead file_examine_in_place(FileControlBlock* block, std::uint32_t position, std::uint16_t length,
                                  ExamineBytes examine, void* context);
