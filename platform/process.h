// What the programs need of their process besides files and the console:
// the standard streams as bytes, the working directory, a temporary file, and
// an abrupt end for tests that simulate a power failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads up to count bytes of standard input as they are (no line-end
// translation). The count read (0 at the end of input), or -1.
[[nodiscard]] long os_read_standard_input(void* buffer, std::uint32_t count);
// Writes the bytes to standard output exactly as they are (no line-end
// translation, as records and RFC 4180 CRLF lines need). true when all went.
// Whatever the program printed through stdio before must be flushed first.
[[nodiscard]] bool os_write_standard_output(const void* bytes, std::size_t count);
// The length of standard input when it is a regular file, else -1.
[[nodiscard]] std::int64_t os_standard_input_length();
// true when standard error is shown on a terminal (or console).
bool os_standard_error_is_terminal();

// The working directory, or "" when it cannot be read.
[[nodiscard]] std::string os_working_directory();
// 0, or -1. The directory is a path of this system as the user gave it
// (or os_working_directory returned it), not a DOS name.
[[nodiscard]] int os_change_directory(const char* directory);

// Ends the process at once, as a power failure or a killed program would:
// no exit handlers, no flushing of buffers, no cleanup.
[[noreturn]] void os_end_process_abruptly();
