// What the fuzz targets share: a scratch directory that holds a database for
// each input, the two databases an input may start from, and the running of
// library code in which a fatal error is a normal end of the input.
//
// The library ends the program on a fatal error. Here fatal_error's end is
// replaced by one that throws FatalEnd, which the target's input catches:
// the input has ended, the set is closed, and the number is counted. At the
// end of the run the counts go to standard error. Standard output, where the
// library and the programs print, goes to /dev/null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/damage/database_image.h"

struct FatalEnd {
  std::int16_t number = 0;
};

// Makes the scratch directory the working directory, installs the fatal end
// and the report at exit. Called once, from LLVMFuzzerInitialize.
void start_fuzz_target(const char* name);

// Runs the work of one input. A fatal error ends it: counted, the open set
// closed. Call once per input.
void run_library_input(const std::function<void()>& work);

// The scratch directory (the working directory).
const std::string& scratch_directory();

// The sample database (0) or the sample grown to several tree levels (1).
const DatabaseImage& baseline(int which);

// Writes the database for one input into the scratch directory. The input's
// first byte chooses the baseline (bit 7: the grown one) and one of its data
// or index files (bits 0-5, counted round); the next four bytes, least
// significant first, an offset in that file (taken modulo its length + 1);
// the rest are written over the file from there, and with bit 6 set the file
// ends where they end. Returns the name of the file changed.
std::string write_input_database(const std::uint8_t* data, std::size_t size);
