#include "tools/tvdb/set/file_access.h"

#include "platform/file_failure.h"
#include "platform/os_files.h"

namespace {

// The words of the findings for the reasons met most often; any other reason
// is given in the platform's own words.
std::string reason_in_words(const FileFailureReport& failure) {
  switch (failure.kind) {
    case FileFailure::no_such_file: return "is missing";
    case FileFailure::permission_denied: return "cannot be read (permission denied)";
    case FileFailure::in_use: return "is in use by another program";
    case FileFailure::not_regular_file: return "is not a regular file";
    case FileFailure::drive_not_mapped: return "cannot be reached: " + file_failure_text(failure);
    default: return "cannot be opened: " + file_failure_text(failure);
  }
}

// The words when a change was asked of the file: permission denied is then
// about writing, whatever a plain read would find.
std::string change_reason_in_words(const FileFailureReport& failure) {
  switch (failure.kind) {
    case FileFailure::permission_denied: return "cannot be written (permission denied)";
    case FileFailure::read_only_file_system: return "cannot be written (read-only file system)";
    default: return reason_in_words(failure);
  }
}

}  // namespace

std::string why_file_cannot_be_read(const std::string& name) {
  // A plain read first (names resolved as DOS resolved them), then the
  // sharing mode the checking set uses, which another opener may refuse.
  int handle = os_file_open_reading(name.c_str());
  if (handle < 0) return reason_in_words(os_last_file_failure());
  static_cast<void>(os_file_close(handle));  // a probe: nothing was read or written
  handle = os_file_open(name.c_str(), ShareMode::read_only);
  if (handle < 0) return reason_in_words(os_last_file_failure());
  static_cast<void>(os_file_close(handle));  // a probe: nothing was read or written
  return {};
}

std::string why_file_cannot_be_changed(const std::string& name, const FileFailureReport& failure) {
  if (failure.kind == FileFailure::in_use) return reason_in_words(failure);
  // The reading open tells a file that is not there, or not reachable, from
  // one that is there but may not be written.
  if (std::string why = why_file_cannot_be_read(name); !why.empty()) return why;
  return change_reason_in_words(failure);
}

std::string why_file_cannot_be_read_beside_others(const std::string& name) {
  const int handle = os_file_open_beside_others(name.c_str());
  if (handle < 0) return reason_in_words(os_last_file_failure());
  static_cast<void>(os_file_close(handle));  // a probe: nothing was read or written
  return {};
}

bool file_is_there(const std::string& name) {
  const int handle = os_file_open_reading(name.c_str());
  if (handle >= 0) {
    static_cast<void>(os_file_close(handle));  // a probe: nothing was read or written
    return true;
  }
  // A name on a drive that is not mapped leads nowhere: nothing is there
  // (and nothing can be told about it). Other failures name an entry that
  // exists but cannot be opened now, or one we cannot tell about; both
  // count as there, so that nothing is written over it.
  const FileFailure kind = os_last_file_failure().kind;
  return kind != FileFailure::no_such_file && kind != FileFailure::drive_not_mapped;
}
