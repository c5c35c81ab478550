/*
 * Puts filled bytes back with plain file writes, without the ISAM layer. The order is fixed: open
 * the file exclusively, let refusal() test the place, begin a log entry, write and sync, close,
 * then mark the entry done. Because the file is held alone from the test to the write, what
 * refusal() found stays true. Once the file is open, each way out closes the handle.
 */
#include "tools/tvdb/repair/undo_fill.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "file/file_header.h"
#include "file/status_codes.h"
#include "platform/file_failure.h"
#include "platform/os_files.h"
#include "tools/tvdb/set/raw_file.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

// Why the entry's bytes cannot go back now, or empty. `current` gets the
// bytes the place holds.
std::string refusal(int handle, const UndoChange& logged, std::vector<std::uint8_t>& current) {
  const std::int64_t length = os_file_length(handle);
  std::uint8_t header_bytes[file_header_size];
  // The comparison is signed, so a negative length also counts as too short.
  if (length < static_cast<std::int64_t>(file_header_size) || !read_exactly_at(handle, 0, header_bytes, file_header_size))
    return "its header cannot be read";
  FileHeader header;
  decode_file_header(header_bytes, header);
  // One past the last byte, added in 64 bits so that it cannot wrap at 32. In a file of 1000
  // bytes, 40 bytes at 960 end at 1000 and fit; 41 do not.
  const std::uint64_t end = std::uint64_t{logged.offset} + logged.old_bytes.size();
  // Fewer bytes than a record are accepted, since a fill may have covered only the piece of a slot
  // at the file's end.
  if (logged.old_bytes.size() > header.record_length || end > static_cast<std::uint64_t>(length))
    return "the bytes no longer fit the file (it is shorter now, or its records are)";
  // last_used_byte itself is in use, so equality is refused too: with 999 there, offset 999 is
  // refused and 1000 passes.
  if (static_cast<std::int64_t>(logged.offset) <= std::int64_t{header.last_used_byte})
    return "the place is inside the used space now: the record space has grown over it";
  current.resize(logged.old_bytes.size());
  if (!read_exactly_at(handle, logged.offset, current.data(), current.size())) return "the place cannot be read";
  if (current != logged.new_bytes) return "the bytes there have changed since";
  return {};
}

}  // namespace

UndoOutcome apply_fill_undo(const DataFileSpec& data, const UndoEntry& entry) {
  const UndoChange& logged = entry.change;
  UndoOutcome outcome;
  const std::string name = entry_name(entry) + " of " + data.file_name + " @" + std::to_string(logged.offset);
  if (!same_file_name(logged.file_name, data.file_name)) {
    outcome.message = name + ": file " + std::to_string(data.number) + " is " + data.file_name + " now, not " +
                      logged.file_name + "; not undone";
    return outcome;
  }
  const int handle = os_file_open(data.file_name.c_str(), ShareMode::exclusive);
  if (handle < 0) {
    outcome.message = name + ": " + data.file_name + " cannot be held alone (" +
                      file_failure_text(os_last_file_failure()) + "); not undone";
    return outcome;
  }
  std::vector<std::uint8_t> current;
  std::string error = refusal(handle, logged, current);
  if (!error.empty()) {
    static_cast<void>(os_file_close(handle));  // nothing was written through it
    outcome.message = name + ": " + error + "; not undone";
    return outcome;
  }
  // Old and new swap roles against the entry being undone: the bytes there now are the old ones,
  // the logged old bytes the new.
  UndoChange change{UndoAction::fill, "undo", entry.id, logged.file, logged.file_name, logged.offset, current,
                    logged.old_bytes};
  // Logged before the write, so that a run cut off in between still leaves a record of what was
  // there.
  const UndoAppend begun = undo_log_begin(change);
  if (!begun.written) {
    static_cast<void>(os_file_close(handle));  // nothing was written through it
    outcome.message = name + ": " + begun.error + "; nothing changed";
    return outcome;
  }
  // The steps stop at the first failure, and a short count from the write is a failure as well.
  const bool written = os_file_seek(handle, logged.offset) == 0 &&
                       os_file_write(handle, logged.old_bytes.data(), static_cast<std::uint32_t>(logged.old_bytes.size())) ==
                           static_cast<int>(logged.old_bytes.size()) &&
                       os_file_sync(handle) == 0;
  // Kept out of the condition above so that the handle is closed even after a failed write.
  const bool closed = os_file_close(handle) == 0;
  if (!written || !closed) {
    static_cast<void>(undo_log_failed(begun.id, status::short_write));
    outcome.message = name + ": the bytes cannot be written; not undone";
    return outcome;
  }
  // The bytes are already in the file by now, so a failed mark gives only a warning and the undo
  // still counts.
  if (std::string marked = undo_log_done(begun.id); !marked.empty())
    outcome.warning = "the change is made, but " + marked + " to mark entry " + std::to_string(begun.id) + " done";
  outcome.undone = true;
  outcome.message = "undo: " + name + " put back past the used end, as it was (no record: check names it again)";
  return outcome;
}
