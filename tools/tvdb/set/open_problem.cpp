/*
 * Words the advice that follows a complaint about a file of the set. Both entry points look up the
 * data file that owns the troubled file, since repair commands name the data file even when an
 * index is at fault, and choose the words by status or reason. An empty answer means there is no
 * advice to add, and open_layout then leaves its message without one.
 */
#include "tools/tvdb/set/open_problem.h"

#include "file/status_codes.h"

namespace {

// The data file that the file belongs to (itself, or the owner of an index),
// found by number or by name; null when the layout does not name it.
const DataFileSpec* owner_of(const DatabaseLayout& layout, FileNumber number, const std::string& name,
                             bool& is_index) {
  is_index = false;
  for (const DataFileSpec& data : layout.data_files) {
    if (data.number == number || data.file_name == name) return &data;
    for (const IndexFileSpec& index : data.indexes) {
      bool member = index.file_name == name || index.number() == number;
      // An index file can hold several keys with numbers of their own, so a failure reported under
      // any of them leads back to the same file.
      for (const KeySpec& key : index.members) member = member || key.number == number;
      if (member) {
        is_index = true;
        return &data;
      }
    }
  }
  return nullptr;
}

// If index 4 of data file 3 is missing, the answer is "tvdb repair 3 makes it anew"; with no owner
// known the command goes without a number.
std::string for_reason(FileFailure reason, const DataFileSpec* data, bool is_index) {
  const std::string repair = data != nullptr ? "tvdb repair " + std::to_string(data->number) : "tvdb repair";
  switch (reason) {
    case FileFailure::no_such_file:
      return is_index ? repair + " makes it anew"
                      : "restore it from a backup, or run tvdb in the database directory (the one that holds ZK$.P)";
    case FileFailure::ambiguous_name: return "rename or remove all but one of them";
    case FileFailure::permission_denied:
    case FileFailure::read_only_file_system:
      return "run it as a user who may read and write the database files (their owner), or on a copy";
    case FileFailure::in_use: return "run it again with the other registers idle";
    case FileFailure::not_regular_file: return "put the file back in its place";
    default: return {};
  }
}

}  // namespace

std::string next_step_for_open_failure(const DatabaseLayout& layout, const OpenFailure& failure) {
  if (!failure.recorded) return "run tvdb check";
  bool is_index = false;
  const DataFileSpec* data = owner_of(layout, failure.file, failure.name, is_index);
  if (failure.status == status::open_refused) return for_reason(failure.reason.kind, data, is_index);
  if (failure.status == status::parameter_file_missing)
    return failure.reason.kind == FileFailure::no_such_file
               ? "run tvdb in the database directory, the one that holds ZK$.P"
               : std::string();
  if (failure.status == status::name_too_long) return {};
  // A header the library refused: repair makes an index anew and gives a
  // data file's header the parameter file's geometry.
  const std::string repair = data != nullptr ? "tvdb repair " + std::to_string(data->number) : "tvdb repair";
  // An unknown owner leaves is_index false, so it gets the check-first advice.
  return is_index ? repair + " makes it anew" : "run tvdb check, then " + repair;
}

std::string next_step_for_unreadable(const DatabaseLayout& layout, const std::string& name, const std::string& why) {
  bool is_index = false;
  // No number is known here, so -1 is passed and the name decides.
  const DataFileSpec* data = owner_of(layout, -1, name, is_index);
  // These tests match the exact words of reason_in_words, so a wording changed there silently
  // loses its advice here.
  if (why == "is missing") return for_reason(FileFailure::no_such_file, data, is_index);
  if (why == "is in use by another program") return for_reason(FileFailure::in_use, data, is_index);
  if (why.find("permission denied") != std::string::npos)
    return for_reason(FileFailure::permission_denied, data, is_index);
  if (why == "is not a regular file") return for_reason(FileFailure::not_regular_file, data, is_index);
  return {};
}
