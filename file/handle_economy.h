// Operating-system handles are scarce: files opened without the permanent bit
// are virtual files, whose handles may be closed between operations and are
// reopened by the next lookup.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// Opens the block's file_name with the access and sharing of mode. The handle,
// or a negative value.
[[nodiscard]] std::int16_t os_open_file(FileControlBlock* block, std::uint16_t mode);
// 0, or a negative value.
[[nodiscard]] std::int16_t os_close_file(FileControlBlock* block);
// Closes and reopens the handle, so that the system records a grown length. 0 or 49.
[[nodiscard]] std::int16_t reopen_file(FileControlBlock* block);
// Closes the least recently used virtual file. 1 when one was closed, else 0.
[[nodiscard]] int close_least_recent_file();
// Draws the next use stamp for the block (0 for permanent files).
std::uint16_t next_use_stamp(FileControlBlock* block);
