// The bulk path of tvdb load: into a data file opened exclusive (as are its
// index files) that holds no record (or only the first records of the same
// input, left by a load that was cut off) and whose indexes are empty (or
// name just those records), the records are written behind the used end in
// large transfers and each index file is built bottom-up as NAME.new and
// renamed over the old one, as tvdb rebuild builds it. The data file ends byte for byte as adding the records one by
// one leaves it; the index files end as tvdb rebuild writes them for those
// records.
//
// Safe to kill at every moment: the data file's header counts only records
// already written (each chunk's records go in before the header that counts
// them), and an index file changes only by the rename of a finished NAME.new.
// A load cut off anywhere is finished by tvdb load --resume with the same
// input, which finds the records written so far at their places and takes
// this path again; tvdb repair makes the indexes of the records there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/database_model/database_layout.h"
#include "tools/tvdb/records/load_target.h"

// The load's input, read from its first record again as often as needed.
struct BulkInput {
  std::function<bool()> rewind;                                  // false when it cannot be read again
  std::function<std::size_t(std::uint8_t*, std::size_t)> read;  // up to count bytes; fewer only at the end
  std::function<bool()> failed;                                  // whether a read failed
};

struct BulkOutcome {
  bool taken = false;      // false: nothing was written, and the set is open as it was
  std::uint64_t added = 0;
  std::uint64_t already_there = 0;  // records of the input found at their places (--resume)
  bool interrupted = false;         // stopped by the break key or SIGTERM; the files are sound
  std::string error;                // empty, or why the load stopped (the files stay as safe as a kill leaves them)
  // Not taken, without --resume: the file holds this many of the input's
  // first records and no index names them, as a cut-off load leaves them;
  // adding the input again would put those in twice.
  std::uint64_t cut_off = 0;
};

// With the set open and every one of the input's `records` records checked:
// loads them in bulk when the files allow it (see above; no other program
// may hold the files, and none of the input's keys may include the serial
// number the layer gives a record as it adds it). When not taken, nothing changed and the set
// is open; when taken, the set is closed.
BulkOutcome load_in_bulk(const LoadTarget& target, const DataFileSpec& data, BulkInput& input,
                         std::uint64_t records, bool resume);
