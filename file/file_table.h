// Opening, finding and closing files by file number, and reading and writing
// their headers.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// The control block of an open file, or null with the reason in io_status
// (47, 22, 26, 38). Reopens a virtual file's handle on demand.
[[nodiscard]] FileControlBlock* lookup_file(FileNumber number);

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
