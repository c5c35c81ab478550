// Locks that tvdb check --online holds for a moment to see again, with the
// registers' changes held off, what a walk beside them found wrong: the
// registers change a record only under its record lock, and a leaf, its
// member's count and a data file's released chain only under the file's
// header lock. Each call takes or gives back one lock once; 42 or 50 while
// another program holds it.
#pragma once

#include <cstdint>

#include "file/types.h"

// The header lock of the file that holds `file` (the data header lock, or an
// index file's header node lock), and the headers read afresh under it.
[[nodiscard]] std::int16_t inspect_hold_header(FileNumber file);
[[nodiscard]] std::int16_t inspect_release_header(FileNumber file);

// The record lock of the slot at offset of a data file.
[[nodiscard]] std::int16_t inspect_hold_record(FileNumber data_file, std::uint32_t offset);
[[nodiscard]] std::int16_t inspect_release_record(FileNumber data_file, std::uint32_t offset);

// The record slot at offset, read while its record lock is held by us: 0 or
// the status of the read.
[[nodiscard]] std::int16_t inspect_read_held_record(FileNumber data_file, std::uint32_t offset, void* buffer);
