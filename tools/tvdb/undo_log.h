// tvdb-undo.log in the database directory: before set-key or delete changes
// a record, the record's old bytes go there with the time, the command, the
// file and the offset, one line each, so that a wrong change can be undone
// by hand: the hex, turned back into bytes, is a record that tvdb load adds
// again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sampledb/database_layout.h"

inline constexpr const char* undo_log_name = "tvdb-undo.log";

// Appends the line and puts it on disk. Empty on success, otherwise why not
// (then nothing may be changed).
std::string append_undo_entry(const std::string& command, const DataFileSpec& data, RecordOffset offset,
                              const std::vector<std::uint8_t>& old_record);
