// Opening the set that a parameter file describes, for the commands that
// work through the keyed-file library, and small helpers to print what the
// library reports.
#pragma once

#include <cstdint>
#include <string>

#include "file/types.h"
#include "tools/database_model/database_layout.h"

// The layout with every file opened read-only (the permanent bit kept), so
// that nothing the set does can change a file.
DatabaseLayout read_only_layout(const DatabaseLayout& layout);

// Opens the set that `layout` describes, from its description (names stay
// relative to the working directory): no parameter file is written. 0, or
// the status of the open, with `error` saying what failed.
std::int16_t open_layout(const DatabaseLayout& layout, std::string& error);

// "status 2 (meaning) for file 3"
std::string describe_status(std::int16_t status, FileNumber file);

// A key's bytes for a message: printable characters as they are, backslash,
// quote and every other byte as \xNN, in double quotes.
std::string key_text(const std::uint8_t* key, std::size_t length);

// Set while a command works through the keyed-file library. The library ends
// the program on a fatal error with exit code 0; the exit handler that main
// installs turns that into exit code 1 while this is set.
extern bool library_work_in_progress;
void install_fatal_exit_guard();
