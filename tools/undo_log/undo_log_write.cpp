/*
 * Appends lines to the undo log, where an entry's id is the byte offset at which its line starts.
 * All writing goes through one routine: open the log exclusively, measure it, build the text from
 * that position, write it at the end, sync if asked, close. The caller keeps the id from a begin
 * call and later passes it to a done or failed call, which appends a further line and leaves the
 * earlier text as it is. Nothing is kept in memory between calls.
 */
#include "tools/undo_log/undo_log_write.h"

#include <chrono>

#include "platform/file_failure.h"
#include "platform/os_files.h"
#include "platform/os_yield.h"

namespace {

// Another program appending holds the log for the moment of one line.
constexpr auto busy_log_patience = std::chrono::seconds(3);

// Returns an open handle the caller must close, or -1 with the reason left in
// os_last_file_failure().
int open_exclusive(const char* log) {
  const auto give_up = std::chrono::steady_clock::now() + busy_log_patience;
  for (;;) {
    int handle = os_file_open(log, ShareMode::exclusive);
    if (handle >= 0) return handle;
    const FileFailure why = os_last_file_failure().kind;
    if (why == FileFailure::no_such_file) {
      handle = os_file_create(log);
      if (handle >= 0) return handle;
    }
    // Two failures count here: the first open's, kept in `why`, and the latest one, which is the
    // create's if the log was missing. Either being in_use means another try; anything else ends
    // the loop at once.
    if (why != FileFailure::in_use && os_last_file_failure().kind != FileFailure::in_use) return -1;
    if (std::chrono::steady_clock::now() > give_up) return -1;
    os_let_others_run();
  }
}

// Appends the text built from the line's position; on disk when `sync`.
// Empty, or why not.
template <typename Build>
std::string append(const char* log, bool sync, UndoId& position, Build build) {
  // Opened exclusive: two programs' lines never interleave.
  const int handle = open_exclusive(log);
  if (handle < 0)
    return std::string("cannot open ") + log + ": " + file_failure_text(os_last_file_failure());
  const std::int64_t end = os_file_length(handle);
  // A failed length query (negative) and a log that has reached the size limit are both refused
  // before anything is built or written.
  bool written = end >= 0 && end < 0x7F000000;
  if (written) {
    // Set before the write, so the caller's id can be nonzero even when the append fails.
    position = static_cast<UndoId>(end);
    const std::string line = build(position);
    // The chain stops at the first failure, and a short write counts as one, so the sync runs only
    // after the whole text went out.
    written = os_file_seek(handle, position) == 0 &&
              os_file_write(handle, line.data(), static_cast<std::uint32_t>(line.size())) ==
                  static_cast<int>(line.size()) &&
              (!sync || os_file_sync(handle) == 0);
  }
  // The close comes first in the condition so that the handle is released even when the write
  // failed.
  if (os_file_close(handle) != 0 || !written) return std::string("cannot append to ") + log;
  return {};
}

}  // namespace

UndoAppend undo_log_begin(const UndoChange& change, const char* log) {
  UndoAppend result;
  const std::string time = undo_time_now();
  result.error = append(log, true, result.id, [&](UndoId id) { return undo_entry_line(id, time, change); });
  result.written = result.error.empty();
  return result;
}

UndoAppend undo_log_begin_all(const std::vector<UndoChange>& changes, std::vector<UndoId>& ids, const char* log) {
  UndoAppend result;
  ids.clear();
  // Nothing to log counts as written, with id 0, and the log is not even opened.
  if (changes.empty()) {
    result.written = true;
    return result;
  }
  const std::string time = undo_time_now();
  result.error = append(log, true, result.id, [&](UndoId first) {
    std::string lines;
    ids.clear();
    for (const UndoChange& change : changes) {
      // The text built so far gives the next offset: with the log at 500 bytes and a first line of
      // 80, the ids are 500 and 580.
      const UndoId id = first + static_cast<UndoId>(lines.size());
      ids.push_back(id);
      lines += undo_entry_line(id, time, change);
    }
    return lines;
  });
  result.written = result.error.empty();
  // The ids were filled before the write, so a failed append must drop them.
  if (!result.written) ids.clear();
  return result;
}

namespace {

template <typename Line>
std::string mark_all(const std::vector<UndoId>& ids, const char* log, bool sync, Line line) {
  if (ids.empty()) return {};
  UndoId position = 0;
  return append(log, sync, position, [&](UndoId) {
    // Taken once the log is held, and shared by all the lines of this append.
    const std::string time = undo_time_now();
    std::string lines;
    for (UndoId id : ids) lines += line(id, time);
    return lines;
  });
}

}  // namespace

std::string undo_log_done_all(const std::vector<UndoId>& ids, const char* log) {
  return mark_all(ids, log, true, [](UndoId id, const std::string& time) { return undo_done_line(id, time); });
}

std::string undo_log_failed_all(const std::vector<UndoId>& ids, std::int16_t status, const char* log) {
  return mark_all(ids, log, false,
                  [&](UndoId id, const std::string& time) { return undo_failed_line(id, time, status); });
}

// Tests by opening and measuring, without writing a line. The log is closed again before
// returning, so a later append can still fail.
std::string undo_log_writable(const char* log) {
  const int handle = open_exclusive(log);
  if (handle < 0) return std::string("cannot open ") + log + ": " + file_failure_text(os_last_file_failure());
  const bool usable = os_file_length(handle) >= 0;
  if (os_file_close(handle) != 0 || !usable) return std::string("cannot append to ") + log;
  return {};
}

std::string undo_log_done(UndoId id, const char* log) {
  UndoId position = 0;
  // On disk too: an entry whose done line a crash took is never undone.
  return append(log, true, position, [&](UndoId) { return undo_done_line(id, undo_time_now()); });
}

std::string undo_log_failed(UndoId id, std::int16_t status, const char* log) {
  UndoId position = 0;
  // Not synced: an entry that lost its failed line has no done line either.
  return append(log, false, position, [&](UndoId) { return undo_failed_line(id, undo_time_now(), status); });
}

UndoChange undo_rewrite(const std::string& program, FileNumber file, const std::string& file_name,
                        RecordOffset offset, std::vector<std::uint8_t> old_bytes,
                        std::vector<std::uint8_t> new_bytes) {
  return UndoChange{UndoAction::rewrite, program, std::nullopt, file, file_name, offset, std::move(old_bytes),
                    std::move(new_bytes)};
}

UndoChange undo_release(const std::string& program, FileNumber file, const std::string& file_name,
                        RecordOffset offset, std::vector<std::uint8_t> old_bytes) {
  // A release carries no new bytes, so that last member stays empty.
  return UndoChange{UndoAction::release, program, std::nullopt, file, file_name, offset, std::move(old_bytes), {}};
}

UndoChange undo_restore(const std::string& program, FileNumber file, const std::string& file_name,
                        RecordOffset offset, std::vector<std::uint8_t> old_bytes,
                        std::vector<std::uint8_t> new_bytes) {
  return UndoChange{UndoAction::restore, program, std::nullopt, file, file_name, offset, std::move(old_bytes),
                    std::move(new_bytes)};
}
