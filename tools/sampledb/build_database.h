// Building a database from a layout and record images: the parameter file,
// the empty files, then every record added through the ISAM layer (so every
// index holds its keys, faulty ones included, exactly as the bytes build
// them), then some records deleted again to leave released slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/database_model/database_layout.h"
#include "tools/sampledb/record_fill.h"

struct RecordBatch {
  FileNumber data_file = 0;
  std::vector<RecordImage> records;
  // Places in `records` (from 0) of the records deleted once all are added.
  std::vector<std::size_t> released;
};

struct AddOutcome {
  std::int16_t status = 0;       // isam_status of the add that failed, 0 when all went in
  FileNumber status_file = 0;
  std::size_t added = 0;         // records added before the failure
};

// With the set open: adds the records in order with isam_add_record and stops
// at the first failure. Each record must be the data file's record length.
AddOutcome add_records(FileNumber data_file, const std::vector<RecordImage>& records);

// With the set open: deletes, with isam_delete_record, the active records at
// these places of the data file's physical order (from 0). 0 or the status of
// the first read or delete that failed.
std::int16_t release_records(FileNumber data_file, std::uint16_t record_length,
                             const std::vector<std::size_t>& places);

// Creates dir if missing, writes its parameter file (ZK$.P) and the empty
// files (replacing existing ones), opens the set with the directory as the
// working directory, adds and releases every batch, and closes the set. The
// working directory is restored. Empty on success, otherwise what failed.
std::string build_database(const std::string& dir, const DatabaseLayout& layout,
                           const std::vector<RecordBatch>& batches);
