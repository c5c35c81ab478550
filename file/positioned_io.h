// Positioned reads and writes on a control block's handle, with the cached
// file_position that saves a seek when the handle is already in place.
#pragma once

#include <cstdint>

#include "file/control_block.h"
#include "file/held_writes.h"
#include "file/status_codes.h"
#include "platform/os_files.h"

// What a file_io call does with the bytes at the position.
enum class Transfer {
  read,
  write,
  // A read of a walk in physical order without locks: in a shared file it may
  // be answered from bytes read ahead earlier (os_file_read_ahead).
  walk_read,
};

// 0, or 35 (io_status is not set here).
[[nodiscard]] std::int16_t file_seek(FileControlBlock* block, std::uint32_t position);
// length 0 means the block's record_length. 0 or 35, 36, 37; or busy, when
// another register's lock on the bytes kept the system from transferring
// them (mandatory locks) through the platform's wait: 50 in an index file,
// 42 in a data file, the statuses of a lock that could not be taken; or 70
// when the file's network drive was lost during the transfer.
[[nodiscard]] std::int16_t file_io(Transfer transfer, FileControlBlock* block, std::uint32_t position,
                                   void* buffer, std::uint16_t length);
// file_io(Transfer::walk_read, ...) that may leave the bytes where the handle's
// read-ahead holds them: *bytes says where they are, in `buffer` or in that
// buffer, until the next read, write or close of the block's file.
[[nodiscard]] std::int16_t file_walk_read(FileControlBlock* block, std::uint32_t position,
                                          void* buffer, std::uint16_t length,
                                          const std::uint8_t** bytes);
// The status of a walk's read that moved `transferred` bytes of the length
// asked, as file_walk_read gives it (io_status set, the position forgotten).
[[nodiscard]] std::int16_t file_walk_read_failed(FileControlBlock* block, int transferred);
// file_walk_read for a walk's step: a read where the handle already stands,
// of a file that holds no writes, is made here as file_walk_read makes it;
// every other read goes through file_walk_read.
[[nodiscard]] inline std::int16_t file_walk_read_in_line(FileControlBlock* block, std::uint32_t position,
                                                         void* buffer, std::uint16_t length,
                                                         const std::uint8_t** bytes) {
  if (holds_writes(block) || block->file_position != static_cast<std::int32_t>(position))
    return file_walk_read(block, position, buffer, length, bytes);
  *bytes = static_cast<const std::uint8_t*>(buffer);
  if (length == 0) length = block->header_image.record_length;
  const int transferred = os_file_read_ahead_in_place(block->os_handle, buffer, length, bytes);
  if (transferred != static_cast<int>(length)) return file_walk_read_failed(block, transferred);
  block->file_position = static_cast<std::int32_t>(static_cast<std::uint32_t>(block->file_position) + length);
  return status::ok;
}
// The file's length on disk as the system knows it now, whatever its header
// claims; -1 when the handle is closed or the length cannot be asked.
[[nodiscard]] std::int64_t file_length_on_disk(const FileControlBlock* block);
