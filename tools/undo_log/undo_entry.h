// One change of one record slot as tvdb-undo.log keeps it, and the log's
// text lines. The log is for people as much as for tvdb undo: one line per
// entry, written before the change,
//
//   2024-05-01T10:00:00Z entry 812 release by tvmend file 1 INVENT.DAT @1024 length 200 old 2020...
//   2024-05-01T10:00:00Z done 812
//
// and a "done" line once the change succeeded ("failed ID status N" when it
// did not). An entry without its done line may not have happened, and is
// never undone. The id is the byte position of the entry's line in the log,
// so that no writer needs to read the log to number an entry.
//
// Lines of the older format, written before any record commands marked their
// changes done ("TIME set-key file 1 INVENT.DAT @1024 length 200 old HEX"),
// are read too, and listed, but never undone: nothing says their change
// happened, nor what the record held after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/types.h"

using UndoId = std::uint32_t;

enum class UndoAction : std::uint8_t {
  rewrite,  // an active record's bytes replaced (old_bytes -> new_bytes), keys following
  release,  // an active record (old_bytes) deleted, its slot released
  restore,  // a slot (old_bytes, released or not yet a record) made the active record new_bytes
  // The two changes of tvdb repair that touch no record. Both are listed;
  // only a fill is taken back.
  relink,   // a released slot's link to the next one rewritten (old_bytes -> new_bytes, the whole slot)
  fill,     // bytes past the used end, no record, overwritten (old_bytes -> new_bytes): repair fills
            // them with 0xFF, its undo puts the old ones back; the offset is the first byte's
};

struct UndoChange {
  UndoAction action = UndoAction::rewrite;
  std::string program;           // who changes it: set-key, delete, tvmend, undo, ...
  std::optional<UndoId> undoes;  // an undo's: the entry it takes back
  FileNumber file = 0;
  std::string file_name;
  RecordOffset offset = 0;
  std::vector<std::uint8_t> old_bytes;  // the whole slot before the change
  std::vector<std::uint8_t> new_bytes;  // after it; none for a release
};

// The entry's line, its line end included.
std::string undo_entry_line(UndoId id, const std::string& time, const UndoChange& change);
std::string undo_done_line(UndoId id, const std::string& time);
std::string undo_failed_line(UndoId id, const std::string& time, std::int16_t status);

enum class UndoLineKind : std::uint8_t { entry, old_entry, done, failed };

struct UndoLine {
  UndoLineKind kind = UndoLineKind::entry;
  std::string time;
  UndoId id = 0;                 // entry, done, failed (not old_entry)
  std::int16_t status = 0;       // failed
  UndoChange change;             // entry, old_entry
};

// One line without its line end. false when it is none of the four kinds or
// a value does not fit (a hex text whose length is not twice the length, a
// record longer than 65535 bytes, a file number out of range).
bool parse_undo_line(std::string_view line, UndoLine& parsed);

// The time as the log writes it, UTC: "2024-05-01T10:00:00Z".
std::string undo_time_now();

// "release", "rewrite", "restore", "relink", "fill".
const char* undo_action_name(UndoAction action);
