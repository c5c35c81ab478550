/*
 * Makes one record change between two writes to the undo log and reports what became of it. The
 * slot's bytes and index pointers are taken before the change and, if it fails, once more after
 * it; comparing the two decides whether the error says that nothing changed or advises a rebuild.
 * The order matters: first state, log entry, update, then the done or failed mark.
 */
#include "tools/tvdb/repair/logged_change.h"

#include <vector>

#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

// What a change could have touched: the slot's bytes, and where each key of
// the old and the new record points in its index.
struct SlotState {
  std::vector<std::uint8_t> bytes;
  std::vector<RecordOffset> pointers;
  bool operator==(const SlotState&) const = default;
};

SlotState slot_state(const DataFileSpec& data, const UndoChange& change) {
  SlotState state;
  state.bytes.resize(change.old_bytes.size());
  // An unreadable slot is held as empty bytes, so it differs from one that was read.
  if (!inspect_read_record(data.number, change.offset, state.bytes.data())) state.bytes.clear();
  // Keys of both records are looked up, because a change that stopped halfway may have removed an
  // old key or added a new one.
  for (const std::vector<std::uint8_t>* record : {&change.old_bytes, &change.new_bytes}) {
    if (record->size() != change.old_bytes.size()) continue;
    for (const KeySpec* key : data.keys()) {
      std::uint8_t built[68] = {};
      if (build_key(key->number, record->data(), built, change.offset) == 0) continue;
      state.pointers.push_back(index_find_equal(key->number, built));
    }
  }
  return state;
}

std::string place_of(const DataFileSpec& data, const UndoChange& change) {
  return data.file_name + " @" + std::to_string(change.offset);
}

}  // namespace

ChangeResult make_logged_change(const DataFileSpec& data, const UndoChange& change,
                                const std::function<std::int16_t()>& update) {
  ChangeResult result;
  const SlotState before = slot_state(data, change);
  const UndoAppend entry = undo_log_begin(change);
  if (!entry.written) {
    result.error = entry.error + "; nothing changed";
    return result;
  }
  result.entry = entry.id;
  const std::int16_t status = update_retrying_busy(update);
  // Copied before slot_state calls the library again, so that the message names the file of this
  // failure.
  const FileNumber failed_file = isam_status_file;
  if (status == 0) {
    if (std::string error = undo_log_done(entry.id); !error.empty())
      result.warning = "the change is made, but " + error + " to mark entry " + std::to_string(entry.id) +
                       " done: tvdb undo will not take it back";
    return result;
  }
  // Not marked done: undo never takes it back, even when this line is lost.
  static_cast<void>(undo_log_failed(entry.id, status));
  const bool unchanged = slot_state(data, change) == before;
  // A busy status alone is not enough to advise another try: if the state differs, control falls
  // through to the rebuild advice below.
  if (status_is_busy(status) && unchanged) {
    result.error = "another register holds the record at " + place_of(data, change) +
                   " (status " + std::to_string(status) + "); nothing changed: try again when it is idle";
    return result;
  }
  result.error = "the change failed: " + describe_status(status, failed_file) +
                 (unchanged ? "; nothing changed" : "; run tvdb rebuild " + std::to_string(data.number));
  return result;
}
