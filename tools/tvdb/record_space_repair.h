// Putting a data file's record space right from what its slots hold: the
// header's record count, released-slot chain, used end and physical end are
// worked out from the file itself (its real length and the first byte of
// every slot), never from the header fields that may be damaged. Active
// records are never moved or changed; only the five link bytes of released
// slots, the bytes past the last whole slot, and the header are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "isam/isam_examine.h"
#include "tools/sampledb/database_layout.h"

struct LinkWrite {
  RecordOffset slot = 0;
  RecordOffset next = 0;  // the link the slot's bytes 1 to 4 must hold
};

struct RecordSpacePlan {
  std::string refused;        // non-empty: the file cannot be repaired, and why
  FileHeader header;          // the header as it must be
  std::vector<LinkWrite> links;  // released slots whose link is wrong
  std::uint64_t tail_from = 0;   // bytes from here to the file's end must read 0xFF
  std::uint64_t tail_to = 0;     // (tail_from == tail_to: nothing to fill)
  std::uint64_t pad_from = 0;    // a file cut short of its first slot: zero bytes
  std::uint64_t pad_to = 0;      // from here to there, as a new file has them
  std::vector<std::string> changes;  // what the plan changes, one line each
  bool needed() const { return !changes.empty(); }
};

// What must change in the data file open on the platform handle (read in
// blocks, never whole: a file of a million records need not fit in memory).
// A header whose geometry is damaged (not a data file's, unusable sizes, a
// record length the keys do not fit) gets the geometry the parameter file
// gives the file, `described`. Fields a data file does not use are reset where
// their values would keep the set from opening it (the node length beyond
// `node_length_limit`, the node buffers' size, among them). A header whose
// record length differs from the parameter file's is refused (the header's
// is the one in force, so either may be wrong) unless trust_parameter_file
// says the parameter file is right.
RecordSpacePlan plan_record_space_repair(int handle, const DataFileSpec& described, std::uint16_t node_length_limit,
                                         bool trust_parameter_file);

// Writes the plan through the handle: the links, the tail, the header last,
// so that a repair cut off at any point leaves a file that the next plan
// finishes. Empty on success, otherwise what failed.
std::string apply_record_space_repair(int handle, const RecordSpacePlan& plan);

// True when the file `backup` holds what a repair never changes in the data
// file open on the handle: the same length and the same bytes in the used
// space that `plan` works out, apart from the header and the links of
// released slots. Such a backup may be the one an earlier, cut-off repair of
// this very file made; any other is a copy of some other state of it.
bool backup_matches_untouched_part(int handle, const std::string& backup, const RecordSpacePlan& plan);
