// One data file of the set in the current directory, read with plain reads
// for the commands that look at records: the layout it belongs to, the file,
// and its map of active and released slots.
#pragma once

#include <string>

#include "tools/database_model/database_layout.h"
#include "tools/tvdb/check/check_data_space.h"
#include "tools/tvdb/set/raw_file.h"

struct DataFileView {
  DatabaseLayout layout;
  const DataFileSpec* data = nullptr;  // in layout
  RawFile file;
  SlotMap map;
};

// Reads ZK$.P and maps data file `number`. Empty on success, otherwise why
// it cannot be looked at (no parameter file, not a data file of the set, the
// file missing or in use, a header that cannot be used).
std::string open_data_file_view(FileNumber number, DataFileView& view);

// The record at offset into `record`. Empty, or why there is none: not a
// slot start of the used space, a released slot, or a read that failed.
std::string read_active_record(const DataFileView& view, RecordOffset offset, std::vector<std::uint8_t>& record);
