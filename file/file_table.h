// Opening, finding and closing files by file number, and reading and writing
// their headers.
#pragma once

#include <cstdint>

#include "file/control_block.h"
#include "file/file_header.h"
#include "file/handle_economy.h"
#include "file/io_status.h"
#include "file/status_codes.h"

// The control block of an open file, or null with the reason in io_status
// (47, 22, 26, 38). Reopens a virtual file's handle on demand.
[[nodiscard]] FileControlBlock* lookup_file(FileNumber number);

// lookup_file for a caller that makes one a record (a walk's step): an open
// block is found and stamped here, as lookup_file finds and stamps it; every
// other case, and the stamp that wraps the counter round, goes through
// lookup_file and next_use_stamp.
[[nodiscard]] inline FileControlBlock* lookup_file_in_line(FileNumber number) {
  if (control_blocks == nullptr || number < 0 || number >= file_count) return lookup_file(number);
  FileControlBlock* block = &control_blocks[number];
  if (block->block_state != block_open) return lookup_file(number);
  set_io_status(status::ok);
  if ((host_block(block)->header_image.file_mode & mode_permanent) != 0) {
    block->use_stamp = 0;
  } else if (use_counter != 0xFFFF) {
    ++use_counter;
    block->use_stamp = use_counter;
  } else {
    block->use_stamp = next_use_stamp(block);
  }
  return block;
}

// Opens an existing data or index file (and an index file's members) under
// its number. 0 or status; a failed open leaves every block of the file free.
[[nodiscard]] std::int16_t file_open(FileNumber number, const char* name, std::uint16_t mode);

// Closes a host file number and its members. 0 or status.
[[nodiscard]] std::int16_t file_close(FileNumber number);

// Reads the header (and an index file's member headers) into the blocks.
[[nodiscard]] std::int16_t file_read_header(FileControlBlock* block);
// Writes the host header and every member header of the block's file.
[[nodiscard]] std::int16_t file_write_header(FileControlBlock* block);
// 0, or 54 when the block's file is open read-only.
[[nodiscard]] std::int16_t check_writable(FileControlBlock* block);
