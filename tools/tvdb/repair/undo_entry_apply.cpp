/*
 * Takes a log entry back in three stages: it checks that the entry still fits the data file, reads
 * the slot as it is now, and picks the reverse update by the logged action. Each case of the
 * switch sets the log record, the update and the closing words together, and only when the slot
 * still holds what the logged action left there. An update left empty therefore means refusal. The
 * update itself runs inside make_logged_change, so the returns before that call leave the record
 * alone.
 */
#include "tools/tvdb/repair/undo_entry_apply.h"

#include <algorithm>
#include <cctype>

#include "file/slot_format.h"
#include "isam/isam_examine.h"
#include "isam/record_surgery.h"
#include "tools/tvdb/records/record_report.h"
#include "tools/tvdb/repair/logged_change.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

// A release changes only the mark and the link; the rest of the slot still
// holds the deleted record until the slot is used again.
bool released_as_left(const std::vector<std::uint8_t>& slot, const std::vector<std::uint8_t>& old_record) {
  // The sizes are compared first because std::equal trusts the old record to be as long as the
  // slot. The leading released_mark_size bytes are skipped, since the release overwrote them. A
  // slot no longer than the mark would leave nothing to compare, so it does not match.
  return slot.size() == old_record.size() && slot.size() > released_mark_size && slot_is_released(slot.data()) &&
         std::equal(slot.begin() + released_mark_size, slot.end(), old_record.begin() + released_mark_size);
}

}  // namespace

bool same_file_name(const std::string& a, const std::string& b) {
  // The size test must come first: this form of std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // toupper is undefined for negative values, which a plain char above 127 can be, hence
           // the casts.
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string entry_name(const UndoEntry& entry) {
  return "entry " + std::to_string(entry.id) + " (" + undo_action_name(entry.change.action) + " by " +
         entry.change.program + " at " + entry.time + ")";
}

UndoOutcome apply_undo_entry(const RecordSession& session, const UndoEntry& entry) {
  const DataFileSpec& data = *session.view.data;
  const UndoChange& logged = entry.change;
  UndoOutcome outcome;
  const std::string place = data.file_name + " @" + std::to_string(logged.offset);
  const std::string name = entry_name(entry) + " of " + place;
  // The entry was found by file number, and a changed parameter file can give that number to
  // another file; the name catches this before any offset is used.
  if (!same_file_name(logged.file_name, data.file_name)) {
    outcome.message = name + ": file " + std::to_string(data.number) + " is " + data.file_name +
                      " now, not " + logged.file_name + "; not undone";
    return outcome;
  }
  // The ISAM calls below get bare pointers without a length, so the logged bytes must be exactly
  // one record long.
  if (logged.old_bytes.size() != session.view.map.record_length) {
    outcome.message = name + ": the entry holds " + std::to_string(logged.old_bytes.size()) +
                      " bytes, the file's records " + std::to_string(session.view.map.record_length) +
                      "; not undone";
    return outcome;
  }
  std::vector<std::uint8_t> slot(logged.old_bytes.size());
  if (!inspect_read_record(data.number, logged.offset, slot.data())) {
    outcome.message = name + ": the slot cannot be read (the file ends before it); not undone";
    return outcome;
  }
  const std::string old_key = primary_key_text(data, logged.offset, logged.old_bytes);
  UndoChange change;
  std::function<std::int16_t()> update;
  std::string done;
  switch (logged.action) {
    case UndoAction::rewrite:
      // The whole slot must equal the logged new bytes; one differing byte means a later change,
      // which the undo would wipe out.
      if (slot == logged.new_bytes) {
        change = undo_rewrite("undo", data.number, data.file_name, logged.offset, slot, logged.old_bytes);
        // The lambda holds references to slot and logged, which is sound because it runs before
        // this function returns.
        update = [&] { return isam_rekey_record_at(data.number, logged.offset, slot.data(), logged.old_bytes.data()); };
        done = "rewritten as it was, key " + primary_key_text(data, logged.offset, slot) + " -> " + old_key;
      }
      break;
    case UndoAction::release:
      // Compared without mark and link rather than with new_bytes, because the link of a released
      // slot can be rewritten later while the deleted record behind it stays whole.
      if (released_as_left(slot, logged.old_bytes)) {
        change = undo_restore("undo", data.number, data.file_name, logged.offset, slot, logged.old_bytes);
        update = [&] { return isam_restore_record_at(data.number, logged.offset, logged.old_bytes.data()); };
        done = "put back with key " + old_key;
      }
      break;
    case UndoAction::restore:
      if (slot == logged.new_bytes) {
        change = undo_release("undo", data.number, data.file_name, logged.offset, slot);
        update = [&] { return isam_remove_record_at(data.number, logged.offset, slot.data()); };
        done = "deleted again (key " + primary_key_text(data, logged.offset, slot) + ")";
      }
      break;
    case UndoAction::relink:  // no record: never offered (undoable says why)
    case UndoAction::fill:    // past the used end, no record: apply_fill_undo, with no set open
      outcome.message = name + ": not a record's change; not undone here";
      return outcome;
  }
  // An empty std::function tests false: no case above found the slot as its action left it.
  if (!update) {
    outcome.message = name + ", key " + old_key + ": the record has changed since; not undone";
    return outcome;
  }
  // Ties the new log entry to the one it takes back.
  change.undoes = entry.id;
  const ChangeResult made = make_logged_change(data, change, update);
  if (!made.error.empty()) {
    outcome.message = name + ", key " + old_key + ": " + made.error;
    return outcome;
  }
  outcome.undone = true;
  outcome.warning = made.warning;
  outcome.message = "undo: " + name + " " + done;
  return outcome;
}
