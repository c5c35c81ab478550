// The length of an open file as the system has it, beside what its header
// says: a walk in physical order takes a short read for the end of the file,
// so a file cut short (a copy that broke off, a full disk) ends a walk just
// as quietly as a complete one. Comparing the two tells them apart.
#pragma once

#include <cstdint>

#include "file/types.h"

// The file's length in bytes, or -1 when the number is no open file or the
// system cannot say.
[[nodiscard]] std::int64_t file_system_length(FileNumber number);

// true when the data file ends before its header's last_used_byte, so that
// records the header counts cannot be read.
bool data_file_cut_short(FileNumber number);
