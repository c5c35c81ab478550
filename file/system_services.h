// Memory, byte copying, the disk flush and the fatal-error exit.
#pragma once

#include <cstdint>

// Asks for every file written since the last flush to be on disk.
void flush_system_buffers();

// Zero-filled block of count * size bytes (0 counts as 1), or null.
[[nodiscard]] void* mem_alloc(std::uint16_t count, std::uint16_t size);
void mem_free(void* block);
// Copies n bytes one at a time from the lowest address upward.
void copy_bytes(void* destination, const void* source, std::uint16_t n);

// Prints "\nISAM fatal error #N." and ends the program with exit code 0.
[[noreturn]] void fatal_error(std::int16_t number);

// What fatal_error does after its message, instead of ending the program:
// for a harness that runs many inputs in one process (the fuzzers), where a
// fatal error is one normal way for an input to end. The function must not
// return (it throws); if it does, the program ends as always. Null restores
// the exit.
using FatalErrorEnd = void (*)(std::int16_t number);
void set_fatal_error_end(FatalErrorEnd end);
