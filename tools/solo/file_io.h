// Whole-buffer reads and writes on POSIX descriptors, retrying interrupted and
// partial transfers, so that callers see only "all of it" or a failure.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Writes all `length` bytes; false on an error or when the device takes no
// more (a full disk or a file-size limit shows as a short write first).
bool write_all(int fd, const void* data, std::size_t length);

// Reads up to `length` bytes, stopping early only at end of file; returns the
// count read, or -1 on an error.
ssize_t read_up_to(int fd, void* data, std::size_t length);
