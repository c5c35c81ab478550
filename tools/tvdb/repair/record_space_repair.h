// Putting a data file's record space right from what its slots hold: the
// header's record count, released-slot chain, used end and physical end are
// worked out from the file itself (its real length, the first byte of every
// slot) and from the old index, never from the header fields that may be
// damaged. Proven records are never moved or changed; only the five link
// bytes of released slots, the first five bytes of slots set aside as
// unproven, the bytes past the last whole slot, and the header are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "isam/isam_examine.h"
#include "tools/database_model/database_layout.h"
#include "tools/tvdb/repair/loss_list.h"
#include "tools/tvdb/repair/old_index.h"

struct LinkWrite {
  RecordOffset slot = 0;
  RecordOffset next = 0;  // the link the slot's bytes 1 to 4 must hold
  bool release = false;   // the slot looked active: byte 0 gets the released mark too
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
  SlotFates fates;                   // what becomes of every whole slot
  std::vector<RecordOffset> unproven;          // slots set aside, ascending
  std::vector<std::uint8_t> unproven_records;  // their bytes, record_length each, before the change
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
//
// Past the header's used end a slot is taken in only when `old`, the old
// index, proves it (an entry for its offset holding the key its bytes carry);
// a slot there that looks active and is not proven is set aside: its bytes go
// to unproven_records, and it is released or filled with 0xFF.
RecordSpacePlan plan_record_space_repair(int handle, const DataFileSpec& described, std::uint16_t node_length_limit,
                                         bool trust_parameter_file, const OldIndex& old);

// The fields of a data-file header that a data file does not use, in values
// that keep the set from opening the file (the repair gives them a new data
// file's values), each as "NAME VALUE".
std::vector<std::string> unused_fields_in_the_way(const FileHeader& header, std::uint16_t node_length_limit);

// Writes the plan through the handle: the links, the tail, the header last,
// so that a repair cut off at any point leaves a file that the next plan
// finishes. Empty on success, otherwise what failed.
//
// Every slot the plan changes is logged in tvdb-undo.log first, with its
// bytes as they were, and marked done once written (an entry the log cannot
// take stops the repair before that write):
//   - a slot set aside that looked active and is released: "release", which
//     tvdb undo takes back by putting the record in again at its offset;
//   - a released slot given a new link: "relink", whose old bytes are that
//     released slot. It is listed, never undone: the old link belongs to the
//     old chain, whose head is in the header, and NAME.bak is the way back;
//   - a slot (or the piece of one at the file's end) past the used end whose
//     bytes were not all 0xFF, filled: "fill", which tvdb undo takes back by
//     writing the old bytes again, still past the used end: a slot that
//     nothing proves is not made a record by an undo either (tvdb load of
//     tvdb-unproven-FILENO.raw does that, on the technician's word).
// The header, and the zero bytes of a file filled up to its first slot, are
// no slot; NAME.bak holds them as they were.
std::string apply_record_space_repair(int handle, const RecordSpacePlan& plan, FileNumber file,
                                      const std::string& file_name);

// True when the file `backup` holds what a repair never changes in the data
// file open on the handle: the same length and the same bytes in the used
// space that `plan` works out, apart from the header and the links of
// released slots. Such a backup may be the one an earlier, cut-off repair of
// this very file made; any other is a copy of some other state of it.
bool backup_matches_untouched_part(int handle, const std::string& backup, const RecordSpacePlan& plan);
