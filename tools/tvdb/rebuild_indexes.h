// Rebuilding the indexes of one data file from its active records, shared
// by tvdb rebuild and tvdb repair.
#pragma once

#include "tools/sampledb/database_layout.h"

// Rebuilds every index file of one data file. exit_ok, or exit_failed with
// the reason printed; records left out on a collision are added to
// `collisions` (and reported with the commands that resolve them).
int rebuild_data_file(const DatabaseLayout& whole, const DataFileSpec& data, int& collisions);
