// The set as the commands that work on one data file open it: only that data
// file and its index files, so that a damaged or missing file elsewhere in
// the set does not stand in the way.
#pragma once

#include "tools/database_model/database_layout.h"

// The data file and its indexes with their own file modes (and file 0, which
// carries every region lock), or every one read-only (the permanent bit kept). The header's counts keep the control
// blocks of the whole set, so every file number stays valid.
DatabaseLayout one_file_layout(const DatabaseLayout& whole, const DataFileSpec& data, bool read_only);
