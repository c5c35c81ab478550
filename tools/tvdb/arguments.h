// Reading the arguments that several commands share: a file number and a
// record offset written "@OFFSET".
#pragma once

#include <string>

#include "file/types.h"

// true for one or two digits naming 0 to 49.
bool parse_file_number(const std::string& text, FileNumber& number);
// true for "@" and decimal digits naming a 32-bit offset above 0.
bool parse_record_offset(const std::string& text, RecordOffset& offset);
