// The records a repair or a rebuild cannot keep, named before anything is
// changed. The old index is the only list of the keys a damaged data file
// should hold: every entry whose record will not be active and whole
// afterwards is one line of tvdb-lost-FILENO.txt in the database directory,
// and slots that look active but that nothing proves to be records are
// copied, whole, to tvdb-unproven-FILENO.raw before they are released.
//
// Both files are complete on disk before the first change. Before that
// change, too, tvdb-lost-FILENO.pending says that a run changing the file or
// its indexes has not ended: a run cut off and started again keeps what the
// first run listed (its old index may be gone by then) and adds what it finds
// itself, and keeps the NAME.bak copies the first run made. The marker goes
// only when a run ends with the loss reported in its exit code, so a loss
// stays loud until then.
//
// A line of the loss list, fields separated by one tab:
//   FILENO  KEY  OFFSET  KEYNO  WHY
// KEY is the key as tvdb prints keys (in double quotes, other bytes as \xNN,
// so it holds no tab); KEYNO the key's file number; WHY a few words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/database_model/database_layout.h"
#include "tools/tvdb/repair/old_index.h"

// What becomes of every slot of a data file, by slot number from the first
// slot; slots at or past the end of `fate` are not whole in the file.
struct SlotFates {
  enum : std::uint8_t { released = 0, kept = 1, set_aside = 2, past_used_end = 3 };
  std::uint64_t first_slot = 0;
  std::uint64_t record_length = 0;
  std::vector<std::uint8_t> fate;
};

struct LostRecord {
  FileNumber file = 0;
  std::string key;  // as key_text shows it
  RecordOffset offset = 0;
  FileNumber key_number = 0;
  std::string why;
};

// One line per record the old index names that `fates` does not keep: the
// entries of the first key (in the data file's key order) that names the
// offset.
std::vector<LostRecord> find_losses(const DataFileSpec& data, const OldIndex& old, const SlotFates& fates);

std::string loss_list_name(FileNumber file);
std::string unproven_file_name(FileNumber file);

// Whether a run that wrote the lists of this data file was cut off.
bool loss_lists_pending(FileNumber file);

struct LossLists {
  std::string error;     // non-empty: the lists could not be written, and nothing may change
  std::size_t lost = 0;  // lines of the loss list, this run's and a cut-off run's
};

// Writes the loss list and the unproven records (record_length bytes each)
// with what a cut-off run's lists already hold, and the marker, before a
// change; says on standard output what they hold. A finished run's lists are
// first moved to NAME.1, NAME.2, ... when this run has new ones. Nothing is
// written when there is nothing to list and no cut-off run.
LossLists keep_loss_lists(const DataFileSpec& data, const std::vector<LostRecord>& found,
                          const std::vector<std::uint8_t>& unproven_records);

// Before the first change of a data file or its indexes: the marker. Empty,
// or what failed.
std::string begin_changes(FileNumber file);
std::string pending_marker_name(FileNumber file);

// The run is over and its exit code says what the lists hold: the marker goes.
void end_loss_lists(FileNumber file);
