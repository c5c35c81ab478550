// Why a file could not be opened, created, renamed or removed by name. Every
// operation of this layer that takes a name leaves its reason here when it
// fails, so that the programs can tell the user more than "it failed".
#pragma once

#include <string>

enum class FileFailure {
  none,
  no_such_file,           // no entry of that name, in any case
  ambiguous_name,         // several entries match it ignoring case; detail: them
  drive_not_mapped,       // a drive letter with no directory; detail: the variable to set
  permission_denied,
  read_only_file_system,  // a change asked of a file system mounted read-only
  in_use,                 // another program holds it in a conflicting sharing mode
  not_regular_file,       // a directory, a device, a pipe
  system_error,           // anything else; detail: the system's words
};

struct FileFailureReport {
  FileFailure kind = FileFailure::none;
  std::string detail;
};

// The reason of the last operation by name that failed. Only meaningful right
// after a failure: successes do not clear it.
const FileFailureReport& os_last_file_failure();
void record_file_failure(FileFailure kind, std::string detail = {});

// The reason in words for the user, e.g. "no such file" or "drive F: is not
// mapped (set TAVREL_DRIVE_F to its directory)".
std::string file_failure_text(const FileFailureReport& report);
