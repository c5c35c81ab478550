// tvdb delete: deletes one record, named by its offset, and every index
// entry that points at it, for a record a repair run cannot reach. The old
// record goes to tvdb-undo.log first.
#include <cstdio>

#include "isam/isam.h"
#include "isam/record_surgery.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/open_set.h"
#include "tools/tvdb/record_report.h"
#include "tools/tvdb/record_session.h"
#include "tools/tvdb/undo_log.h"

// Each step runs only while error is empty, so the first failure ends the work and is the one
// reported.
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
    // Written before the removal, so that a failed write stops the command while the record is
    // still in place.
    error = append_undo_entry("delete", data, session.offset, session.record);
    if (!error.empty()) {
      error += "; nothing changed";
    } else {
      isam_lock(2);
      const std::int16_t result = isam_remove_record_at(data.number, session.offset, session.record.data());
      // Taken before isam_lock(0), so that the message names the file of the failed removal even
      // if that call changes the status.
      const FileNumber failed_file = isam_status_file;
      isam_lock(0);
      if (result != 0)
        error = "the deletion failed: " + describe_status(result, failed_file) + "; run tvdb rebuild " +
                std::to_string(data.number);
      else
        std::printf("delete: %s @%u with key %s deleted; the old record is in %s\n", data.file_name.c_str(),
                    session.offset, key.c_str(), undo_log_name);
    }
  }
  // Runs on every path past the argument check, even after a failed open. A closing failure is
  // reported only when nothing failed earlier, and then the exit code is exit_failed although the
  // deletion was already announced.
  const std::string closing = close_record_session(session);
  if (error.empty()) error = closing;
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb delete: %s\n", error.c_str());
    return exit_failed;
  }
  return exit_ok;
}
