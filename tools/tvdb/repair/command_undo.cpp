// tvdb undo: takes back the changes tvdb-undo.log holds, newest first, by
// putting the old bytes back through the ISAM layer (see undo_entry_apply.h).
// Without options the newest change; --last N the N newest; --all every one;
// --list shows every entry and what became of it, changing nothing.
#include <cstdio>
#include <memory>

#include "tools/database_model/layout_description.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/repair/undo_entry_apply.h"
#include "tools/tvdb/repair/undo_fill.h"
#include "tools/undo_log/undo_log_read.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

// `last` serves both the bare command and --last N; only the count beside it differs, 1 unless a
// number was given.
enum class Choice { last, all, list };

// Accepts digits only, so a sign, a space or an empty text is refused before std::stoul sees it.
// The limit of nine digits keeps the value at 999999999 or less, which fits even a 32-bit unsigned
// long, so std::stoul cannot throw here. "0" and "000" pass the first test and are refused by the
// last line.
bool parse_count(const std::string& text, std::size_t& count) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  count = std::stoul(text);
  return count > 0;
}

// The order of the tests decides the text. An entry that was undone also has a state of its own,
// so `undone_by` is looked at before the switch; pending and failed return from the switch, and
// only done entries reach the lines after it.
std::string state_text(const UndoEntry& entry) {
  if (entry.old_format) return "older format: not undone by tvdb undo (its bytes are the record as it was)";
  if (entry.undone_by) return "done, undone by entry " + std::to_string(*entry.undone_by);
  switch (entry.state) {
    case UndoState::pending: return "not marked done: the change may not have happened; not undone";
    case UndoState::failed: return "failed (status " + std::to_string(entry.failed_status) + "): nothing to undo";
    case UndoState::done: break;
  }
  if (entry.change.undoes) return "done (it undid entry " + std::to_string(*entry.change.undoes) + ")";
  if (entry.change.action == UndoAction::relink)
    return "done; a released slot's link, no record: not undone (the data file's backup holds the old chain)";
  return "done; tvdb undo takes it back";
}

void list_entries(const UndoLogContents& contents) {
  if (contents.entries.empty()) std::printf("undo: %s holds no entries\n", undo_log_name);
  for (const UndoEntry& entry : contents.entries) {
    const char* action = undo_action_name(entry.change.action);
    // Old-format entries are printed without an action name.
    if (entry.old_format)
      std::printf("entry %u: %s %s of %s (file %d) @%u: %s\n", entry.id, entry.time.c_str(),
                  entry.change.program.c_str(), entry.change.file_name.c_str(), entry.change.file, entry.change.offset,
                  state_text(entry).c_str());
    else
      std::printf("entry %u: %s %s by %s of %s (file %d) @%u: %s\n", entry.id, entry.time.c_str(), action,
                  entry.change.program.c_str(), entry.change.file_name.c_str(), entry.change.file, entry.change.offset,
                  state_text(entry).c_str());
  }
}

// The set of one data file, opened again when the next entry is another file's.
class Sessions {
 public:
  ~Sessions() { static_cast<void>(close()); }
  // Consecutive entries of one file share a session: entries of files 3, 3, 5 open two sessions,
  // not three. Another file's session is closed first, and if that close fails the new file is not
  // opened and the caller gets the close error.
  std::string open(FileNumber number) {
    if (session_ && session_->view.data != nullptr && session_->view.data->number == number) return {};
    if (std::string error = close(); !error.empty()) return error;
    session_ = std::make_unique<RecordSession>();
    std::string error = open_record_session(number, false, *session_);
    if (!error.empty()) {
      // The session is stored before it is opened, so a failed open must drop it here; otherwise a
      // later call could take it for an open one.
      static_cast<void>(close());
      return error;
    }
    return {};
  }
  // Valid only after open() has returned an empty string; with no session this would dereference
  // null.
  const RecordSession& current() const { return *session_; }
  // The session is dropped even when closing fails, so the error is returned once and a second
  // call, such as the destructor's, does nothing.
  std::string close() {
    if (!session_) return {};
    std::string error = close_record_session(*session_);
    session_.reset();
    return error;
  }

 private:
  std::unique_ptr<RecordSession> session_;
};

}  // namespace

int command_undo(const Arguments& args) {
  Choice choice = Choice::last;
  std::size_t count = 1;
  if (args.size() == 1 && args[0] == "--all") {
    choice = Choice::all;
  } else if (args.size() == 1 && args[0] == "--list") {
    choice = Choice::list;
  } else if (args.size() == 2 && args[0] == "--last") {
    if (!parse_count(args[1], count)) return usage_error("undo: --last takes a count above 0");
  } else if (args.size() == 1 && args[0].rfind("--last=", 0) == 0) {
    // "--last=" is seven characters long: "--last=12" leaves "12", while "--last=" leaves an empty
    // text, which parse_count refuses.
    if (!parse_count(args[0].substr(7), count)) return usage_error("undo: --last takes a count above 0");
  } else if (!args.empty()) {
    return usage_error("undo: give --last N, --all or --list (or nothing: the newest change)");
  }
  UndoLogContents contents;
  if (std::string error = read_undo_log(contents, undo_log_name); !error.empty()) {
    std::fprintf(stderr, "tvdb undo: %s\n", error.c_str());
    return exit_failed;
  }
  for (std::size_t line : contents.unreadable)
    std::fprintf(stderr, "tvdb undo: line %zu of %s is not an entry of the log; it is left out\n", line,
                 undo_log_name);
  if (choice == Choice::list) {
    list_entries(contents);
    return exit_ok;
  }
  std::vector<const UndoEntry*> targets = undoable_entries(contents);
  // resize keeps the front of the list, so this relies on undoable_entries putting the newest
  // first. With five targets, --last 3 keeps the first three; with two, both stay.
  if (choice == Choice::last && targets.size() > count) targets.resize(count);
  if (targets.empty()) {
    std::printf("undo: nothing in %s to undo\n", undo_log_name);
    return exit_ok;
  }
  std::size_t undone = 0;
  std::size_t refused = 0;
  Sessions sessions;
  for (const UndoEntry* entry : targets) {
    UndoOutcome outcome;
    if (entry->change.action == UndoAction::fill) {
      // Bytes past the used end: written with the data file held alone, no set open.
      std::string error = sessions.close();
      // `data` points into this layout, so the layout must live until apply_fill_undo has
      // returned.
      DatabaseLayout layout;
      if (error.empty()) error = read_parameter_file(default_parameter_file, layout);
      const DataFileSpec* data = error.empty() ? layout.data_file(entry->change.file) : nullptr;
      if (error.empty() && data == nullptr) error = "file " + std::to_string(entry->change.file) + " is no data file of the set";
      if (!error.empty()) {
        std::fprintf(stderr, "tvdb undo: %s: %s; not undone\n", entry_name(*entry).c_str(), error.c_str());
        ++refused;
        continue;
      }
      outcome = apply_fill_undo(*data, *entry);
    } else if (std::string error = sessions.open(entry->change.file); !error.empty()) {
      std::fprintf(stderr, "tvdb undo: %s: %s; not undone\n", entry_name(*entry).c_str(), error.c_str());
      ++refused;
      continue;
    } else {
      outcome = apply_undo_entry(sessions.current(), *entry);
    }
    if (!outcome.warning.empty()) std::fprintf(stderr, "tvdb undo: %s\n", outcome.warning.c_str());
    if (outcome.undone) {
      std::printf("%s\n", outcome.message.c_str());
      ++undone;
    } else {
      std::fprintf(stderr, "tvdb undo: %s\n", outcome.message.c_str());
      ++refused;
    }
  }
  // Closed here rather than left to the destructor, which discards the error: a failed close has
  // to be printed and make the exit code exit_failed.
  if (std::string error = sessions.close(); !error.empty()) {
    std::fprintf(stderr, "tvdb undo: %s\n", error.c_str());
    ++refused;
  }
  std::printf("undo: %zu undone, %zu not undone\n", undone, refused);
  return refused == 0 ? exit_ok : exit_failed;
}
