// How tvdb's reading commands (info, show, export) look at a database while
// registers run: the set opened to read beside others (others go on reading
// and writing; an exclusive holder still keeps us out), each record read
// whole under its record lock and twice, until two reads agree, and a record
// another register keeps busy waited for a bounded time, then skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/database_model/database_layout.h"

// The layout with every file opened to read beside others (the permanent
// bit kept).
DatabaseLayout beside_others_layout(const DatabaseLayout& layout);
// The data file and its indexes with file 0 (whose handle carries every
// region lock), each opened to read beside others, the permanent bit kept.
DatabaseLayout one_file_layout_beside_others(const DatabaseLayout& whole, const DataFileSpec& data);

enum class RecordRead {
  read,      // `record` holds the record as it stood at one moment
  busy,      // another register held it for longer than we wait
  unsteady,  // it kept changing between two reads for longer than we wait
  failed,    // the read itself failed (status in `status`)
};

struct SteadyRecord {
  RecordRead outcome = RecordRead::failed;
  bool changed = false;     // two reads disagreed at least once: it changed while we read it
  std::int16_t status = 0;  // of the failed read
};

// The record slot at offset of an open data file, read as above.
SteadyRecord read_steady_record(FileNumber data_file, RecordOffset offset, std::vector<std::uint8_t>& record);

// What the figures of a reading beside others come to, for a line at the end.
struct ReadingCounts {
  std::uint64_t read = 0, skipped = 0, changed = 0;
};
