// The steps that show, set-key and delete share: the data file named on the
// command line mapped, its set opened (only that data file and its indexes),
// and the record found by @OFFSET or by its primary key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvdb/set/data_file_view.h"

struct RecordSession {
  DataFileView view;
  bool set_open = false;
  RecordOffset offset = 0;
  std::vector<std::uint8_t> record;
  // Opened to read beside running registers: the file is not mapped (view
  // holds the layout alone), records are read steady through the set.
  bool beside_others = false;
};

// Maps the data file and opens its set (read-only, or with the files' own
// modes for a change). Empty, or what failed.
std::string open_record_session(FileNumber number, bool read_only, RecordSession& session);

// Opens the data file's set to read beside running registers. Empty, or
// what failed.
std::string open_record_session_beside_others(FileNumber number, RecordSession& session);

// Finds the record: "@OFFSET" names its slot, anything else is a primary key
// as typed. Empty, or why there is no such record.
std::string find_session_record(RecordSession& session, const std::string& where);

// Closes the set. Empty, or what failed.
std::string close_record_session(RecordSession& session);
