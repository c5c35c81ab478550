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

// Calls examine(run, context) once over the block's file where its mapping
// holds it (see os_file_examine_run): examined or not_held, never failed.
InPlaceRead file_examine_run(FileControlBlock* block, ExamineRun examine, void* context);

// file_io(Transfer::read, block, position, buffer, length) for a file that
// nobody else may write, copied from its mapping without the handle's
// position and read-ahead: examined (buffer holds the bytes), not_held
// (nothing read: a shared file, held writes, bytes not mapped; read with
// file_io) or failed (io_status says how, as after file_io). length 0 is
// the record length, as for file_io.
InPlaceRead file_read_in_place(FileControlBlock* block, std::uint32_t position, void* buffer,
                               std::uint16_t length);

// A hint that the length bytes at position (0: a record) are read soon:
// the processor is asked for them where the mapping of a file nobody else
// writes holds them. Reads nothing and changes nothing.
void file_prefetch(const FileControlBlock* block, std::uint32_t position, std::uint16_t length);
