// tvdb set-key: gives one record, named by its offset, a new primary key,
// for the records a repair run cannot reach (a renumbered copy left out of
// the index beside the genuine record). Every index of the data file follows
// through the ISAM layer's record surgery. A key that another active record
// carries, or that is not a number where the key is one, is refused before
// anything changes; the old and the new record go to tvdb-undo.log first,
// so that tvdb undo can put the old one back.
#include <cstdio>
#include <cstring>

#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "isam/record_surgery.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/records/record_report.h"
#include "tools/tvdb/records/record_session.h"
#include "tools/tvdb/records/typed_key.h"
#include "tools/tvdb/repair/logged_change.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

// Another active record whose primary key equals the new one: its offset, or 0.
RecordOffset other_holder(const RecordSession& session, const std::vector<std::uint8_t>& changed) {
  const KeySpec* key = primary_key(*session.view.data);
  std::uint8_t wanted[68] = {};
  std::uint8_t built[68] = {};
  const std::uint16_t length = build_key(key->number, changed.data(), wanted, 0);
  if (length == 0) return 0;
  std::vector<std::uint8_t> record(session.view.map.record_length);
  for (RecordOffset offset : session.view.map.active) {
    if (offset == session.offset || !session.view.file.read(offset, record.data(), record.size())) continue;
    if (build_key(key->number, record.data(), built, 0) == length && inspect_compare_keys(key->number, built, wanted) == 0)
      return offset;
  }
  return 0;
}

std::string set_key(RecordSession& session, const std::string& typed) {
  const DataFileSpec& data = *session.view.data;
  std::vector<std::uint8_t> changed = session.record;
  if (std::string error = place_typed_key(data, typed, changed); !error.empty()) return error;
  const std::string old_key = primary_key_text(data, session.offset, session.record);
  const std::string new_key = primary_key_text(data, session.offset, changed);
  if (const RecordOffset holder = other_holder(session, changed); holder != 0)
    return "the record at offset " + std::to_string(holder) + " has the key " + new_key + " already; nothing changed";
  if (changed == session.record) {
    std::printf("set-key: %s @%u already has the key %s; nothing changed\n", data.file_name.c_str(), session.offset,
                new_key.c_str());
    return {};
  }
  const ChangeResult made = make_logged_change(
      data, undo_rewrite("set-key", data.number, data.file_name, session.offset, session.record, changed),
      [&] { return isam_rekey_record_at(data.number, session.offset, session.record.data(), changed.data()); });
  if (!made.error.empty()) return made.error;
  if (!made.warning.empty()) std::fprintf(stderr, "tvdb set-key: %s\n", made.warning.c_str());
  std::printf("set-key: %s @%u: key %s -> %s; the old record is in %s\n", data.file_name.c_str(), session.offset,
              old_key.c_str(), new_key.c_str(), undo_log_name);
  session.record = changed;
  print_key_states(data, session.offset, session.record);
  return {};
}

}  // namespace

int command_set_key(const Arguments& args) {
  FileNumber number = 0;
  if (args.size() != 3 || !parse_file_number(args[0], number) || args[1].rfind("@", 0) != 0)
    return usage_error("set-key: give a data file number, @OFFSET and the new key");
  RecordOffset offset = 0;
  if (!parse_record_offset(args[1], offset)) return usage_error("set-key: '" + args[1] + "' is not a record offset");
  RecordSession session;
  std::string error = open_record_session(number, false, session);
  if (error.empty()) error = find_session_record(session, args[1]);
  if (error.empty()) error = set_key(session, args[2]);
  const std::string closing = close_record_session(session);
  if (error.empty()) error = closing;
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb set-key: %s\n", error.c_str());
    return exit_failed;
  }
  return exit_ok;
}
