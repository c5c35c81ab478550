// Writing and reading the parameter file (ZK$.P) of a database layout. The
// format is a stream of white-space-separated tokens: a header record, then
// for each data file its record followed by its index and member records,
// each with its segment records. The reader here serves the tools; it is
// independent of the one the ISAM layer opens the set with.
#pragma once

#include <string>

#include "tools/sampledb/database_layout.h"

inline constexpr const char* default_parameter_file = "ZK$.P";

// The parameter file's text: one record per line, segments on lines of their own.
std::string format_parameter_file(const DatabaseLayout& layout);

// Empty on success, otherwise what went wrong.
std::string write_parameter_file(const std::string& path, const DatabaseLayout& layout);

// Parses the text of a parameter file. Empty on success, otherwise the first
// problem found (an incomplete record, a number that does not fit 16 bits, a
// member numbered out of place, a key length that does not match its
// segments, a count out of range). The layout then holds what was read.
std::string parse_parameter_file(const std::string& text, DatabaseLayout& layout);
std::string read_parameter_file(const std::string& path, DatabaseLayout& layout);
