/*
 * Reads the whole undo log into memory and works out what became of each entry. A first pass over
 * the lines collects entries and applies the done and failed marks to them; a second pass over the
 * entries links each finished undo to the entry it took back. The states that undoable tests are
 * complete only after both passes. Lines that do not fit are noted by number and skipped, so one
 * damaged line does not hide the rest.
 */
#include "tools/undo_log/undo_log_read.h"

#include <algorithm>
#include <map>

#include "platform/file_failure.h"
#include "platform/os_files.h"

namespace {

constexpr std::uint32_t chunk = 1u << 16;

// Returns an empty string on success and also when the log does not exist, in which case text
// stays empty.
std::string read_whole(const char* log, std::string& text) {
  const int handle = os_file_open_reading(log);
  if (handle < 0) {
    if (os_last_file_failure().kind == FileFailure::no_such_file) return {};
    return std::string("cannot open ") + log + ": " + file_failure_text(os_last_file_failure());
  }
  std::string buffer(chunk, '\0');
  for (;;) {
    const int n = os_file_read(handle, buffer.data(), chunk);
    if (n < 0) {
      static_cast<void>(os_file_close(handle));  // the read failure is what is reported
      return std::string("cannot read ") + log;
    }
    // A read of 0 bytes is the end of the file; a shorter read than asked is just appended and the
    // loop goes on.
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (os_file_close(handle) != 0) return std::string("cannot read ") + log;
  return {};
}

}  // namespace

std::string read_undo_log(UndoLogContents& contents, const char* log) {
  contents = UndoLogContents{};
  std::string text;
  if (std::string error = read_whole(log, text); !error.empty()) return error;
  std::map<UndoId, std::size_t> by_id;
  std::vector<std::pair<UndoId, UndoLine>> marks;
  std::size_t line_number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without its line end is still parsed.
    if (end == std::string::npos) end = text.size();
    ++line_number;
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Taken before start moves on, and counted in bytes of the file as stored, carriage returns
    // included, because the entry's id is compared with it.
    const UndoId position = static_cast<UndoId>(start);
    start = end + 1;
    if (line.empty()) continue;
    UndoLine parsed;
    if (!parse_undo_line(line, parsed)) {
      contents.unreadable.push_back(line_number);
      continue;
    }
    switch (parsed.kind) {
      case UndoLineKind::entry:
      case UndoLineKind::old_entry: {
        // A new-format entry names its own position; one that does not was
        // not written by the log's writer (a copied line) and counts as unreadable.
        if (parsed.kind == UndoLineKind::entry && (parsed.id != position || by_id.count(parsed.id) != 0)) {
          contents.unreadable.push_back(line_number);
          break;
        }
        UndoEntry entry;
        entry.id = position;
        entry.old_format = parsed.kind == UndoLineKind::old_entry;
        entry.time = parsed.time;
        entry.change = std::move(parsed.change);
        // Keeps an index and not a pointer: the vector may move its entries as it grows.
        by_id[position] = contents.entries.size();
        contents.entries.push_back(std::move(entry));
        break;
      }
      case UndoLineKind::done:
      case UndoLineKind::failed: {
        const auto found = by_id.find(parsed.id);
        // Marks are matched against the entries above them, so a mark that comes before its entry
        // is unreadable, as is one that names an old-format line.
        if (found == by_id.end() || contents.entries[found->second].old_format) {
          contents.unreadable.push_back(line_number);
          break;
        }
        UndoEntry& entry = contents.entries[found->second];
        // The first mark counts; a change is marked once.
        if (entry.state != UndoState::pending) break;
        entry.state = parsed.kind == UndoLineKind::done ? UndoState::done : UndoState::failed;
        entry.failed_status = parsed.status;
        break;
      }
    }
  }
  for (const UndoEntry& entry : contents.entries) {
    // An undo that failed or was left pending took nothing back, so its target can still be
    // undone.
    if (!entry.change.undoes || entry.state != UndoState::done) continue;
    const auto target = by_id.find(*entry.change.undoes);
    if (target == by_id.end()) continue;
    UndoEntry& undone = contents.entries[target->second];
    // When several finished undos name the same entry, the earliest in the log is kept.
    if (!undone.undone_by) undone.undone_by = entry.id;
  }
  return {};
}

bool undoable(const UndoEntry& entry) {
  // A released slot's link is no record: putting an old link back would
  // break the chain the repair made, whose head only the data file's backup
  // keeps as it was.
  return !entry.old_format && entry.state == UndoState::done && !entry.change.undoes && !entry.undone_by &&
         entry.change.action != UndoAction::relink;
}

// The pointers lead into contents.entries, so they hold only while contents lives and its entries
// are not changed in number. Log order is time order of writing, hence walking backwards gives the
// newest first.
std::vector<const UndoEntry*> undoable_entries(const UndoLogContents& contents) {
  std::vector<const UndoEntry*> result;
  for (auto it = contents.entries.rbegin(); it != contents.entries.rend(); ++it)
    if (undoable(*it)) result.push_back(&*it);
  return result;
}
