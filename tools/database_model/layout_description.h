// A database layout and the ISAM layer's description of a set, one for the
// other: the tools read, write and open parameter files (ZK$.P) only through
// that description, so that the layer's reader is the only one. Reading adds
// the tools' own checks, with their own words, on top of the layer's.
#pragma once

#include <string>

#include "isam/parameter_description.h"
#include "tools/database_model/database_layout.h"

inline constexpr const char* default_parameter_file = "ZK$.P";

// The description that the layout's parameter file gives, the counts taken
// from what the layout holds.
ParameterDescription describe_layout(const DatabaseLayout& layout);

// The layout a description gives. Empty on success, otherwise the first
// problem found, in the order of the text (an incomplete record, a member
// numbered out of place, a key length that does not match its segments, a
// count out of range). The layout then holds the data files read whole.
std::string layout_of_description(const ParameterDescription& description, DatabaseLayout& layout);

// The parameter file's text: one record per line, segments on lines of their own.
std::string format_parameter_file(const DatabaseLayout& layout);

// Empty on success, otherwise what went wrong.
std::string write_parameter_file(const std::string& path, const DatabaseLayout& layout);

// The layout of a parameter file's text, or of the file at `path`, with the
// result of layout_of_description; a file that cannot be read says why.
std::string parse_parameter_file(const std::string& text, DatabaseLayout& layout);
std::string read_parameter_file(const std::string& path, DatabaseLayout& layout);
