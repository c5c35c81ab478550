// tvdb show: one record, found through its primary index or at an offset,
// with every field and whether each of its keys is in its index. Changes no
// file. Beside running registers the record is read whole under its record
// lock, and the key states are those of the moment after.
#include <cstdio>

#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/records/record_report.h"
#include "tools/tvdb/records/record_session.h"

int command_show(const Arguments& all_args) {
  // Beside running registers unless --exclusive asks to read only a file
  // that no register has open.
  Arguments args;
  bool exclusive = false;
  for (const std::string& arg : all_args) {
    if (arg == "--exclusive") exclusive = true;
    else args.push_back(arg);
  }
  FileNumber number = 0;
  if (args.size() != 2 || !parse_file_number(args[0], number) || (!args[1].empty() && args[1][0] == '-'))
    return usage_error("show: give a data file number and a KEY or @OFFSET");
  RecordOffset offset = 0;
  if (args[1].rfind("@", 0) == 0 && !parse_record_offset(args[1], offset))
    return usage_error("show: '" + args[1] + "' is not a record offset");
  RecordSession session;
  std::string error =
      exclusive ? open_record_session(number, true, session) : open_record_session_beside_others(number, session);
  if (error.empty()) error = find_session_record(session, args[1]);
  if (error.empty()) {
    print_record_fields(*session.view.data, session.offset, session.record);
    print_key_states(*session.view.data, session.offset, session.record);
  }
  const std::string closing = close_record_session(session);
  if (error.empty()) error = closing;
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb show: %s\n", error.c_str());
    return exit_failed;
  }
  return exit_ok;
}
