// For tests: the bytes of a file that this program holds open, read or
// replaced through its own handle. A test looks at a file "as it is on disk"
// while the layer has it open, and damages it on purpose; on Windows a file
// held exclusive refuses every other open, the test's own included.
#pragma once

#include <cstdint>
#include <vector>

// Reads the whole file through a handle of this program open on it, without
// moving the handle or touching its read-ahead buffer. false when no handle
// of ours is open on the file (or the read fails).
[[nodiscard]] bool os_read_held_file(const char* name, std::vector<std::uint8_t>* bytes);

// Makes the file hold exactly `bytes`, through a handle of ours open on it
// for writing, likewise behind the handle's back (its read-ahead buffer may
// still hold the old bytes). false when there is no such handle.
[[nodiscard]] bool os_replace_held_file(const char* name, const std::vector<std::uint8_t>& bytes);
