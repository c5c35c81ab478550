// Index checks of one data file with the set open: each key's tree
// structure, every index entry against the record it points at, and every
// active record's keys against its indexes.
#pragma once

#include "tools/database_model/database_layout.h"
#include "tools/tvdb/check/check_data_space.h"
#include "tools/tvdb/check/check_report.h"
#include "tools/tvdb/set/raw_file.h"

void check_data_file_keys(const DataFileSpec& data, const SlotMap& map, const RawFile& file,
                          CheckReport& report);
