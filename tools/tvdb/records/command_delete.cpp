// tvdb delete: deletes one record, named by its offset, and every index
// entry that points at it, for a record a repair run cannot reach. The old
// record goes to tvdb-undo.log first; tvdb undo puts it back at its offset.
#include <cstdio>

#include "isam/isam.h"
#include "isam/record_surgery.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/records/record_report.h"
#include "tools/tvdb/records/record_session.h"
#include "tools/tvdb/repair/logged_change.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/undo_log/undo_log_write.h"

int command_delete(const Arguments& args) {
  FileNumber number = 0;
  RecordOffset offset = 0;
  if (args.size() != 2 || !parse_file_number(args[0], number) || !parse_record_offset(args[1], offset))
    return usage_error("delete: give a data file number and @OFFSET");
  RecordSession session;
  std::string error = open_record_session(number, false, session);
  if (error.empty()) error = find_session_record(session, args[1]);
  if (error.empty()) {
    const DataFileSpec& data = *session.view.data;
    const std::string key = primary_key_text(data, session.offset, session.record);
    const ChangeResult made = make_logged_change(
        data, undo_release("delete", data.number, data.file_name, session.offset, session.record),
        [&] { return isam_remove_record_at(data.number, session.offset, session.record.data()); });
    error = made.error;
    if (!made.warning.empty()) std::fprintf(stderr, "tvdb delete: %s\n", made.warning.c_str());
    if (error.empty())
      std::printf("delete: %s @%u with key %s deleted; the old record is in %s\n", data.file_name.c_str(),
                  session.offset, key.c_str(), undo_log_name);
  }
  const std::string closing = close_record_session(session);
  if (error.empty()) error = closing;
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb delete: %s\n", error.c_str());
    return exit_failed;
  }
  return exit_ok;
}
