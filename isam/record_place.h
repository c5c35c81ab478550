// Where the current record of a walk lies, for the programs that log every
// change before they make it (tvmend's undo log entries).
#pragma once

#include <string>

#include "file/types.h"

// The offset of data file `data_file`'s current record (the one the last
// read made current), or 0 when it has none. Nothing is locked or read.
RecordOffset isam_current_record_offset(FileNumber data_file);

// The name of the file as the parameter file gave it, or "" when the number
// is not open.
std::string isam_file_name(FileNumber file);
