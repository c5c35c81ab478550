#include "tools/tvdb/file_access.h"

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
    default: return "cannot be opened: " + file_failure_text(failure);
  }
}

}  // namespace

std::string why_file_cannot_be_read(const std::string& name) {
  // A plain read first (names resolved as DOS resolved them), then the
  // sharing mode the checking set uses, which another opener may refuse.
  int handle = os_file_open_reading(name.c_str());
  if (handle < 0) return reason_in_words(os_last_file_failure());
  os_file_close(handle);
  handle = os_file_open(name.c_str(), ShareMode::read_only);
  if (handle < 0) return reason_in_words(os_last_file_failure());
  os_file_close(handle);
  return {};
}

std::string why_file_cannot_be_read_beside_others(const std::string& name) {
  const int handle = os_file_open_beside_others(name.c_str());
  if (handle < 0) return reason_in_words(os_last_file_failure());
  os_file_close(handle);
  return {};
}

bool file_is_there(const std::string& name) {
  const int handle = os_file_open_reading(name.c_str());
  if (handle < 0) return os_last_file_failure().kind != FileFailure::no_such_file;
  os_file_close(handle);
  return true;
}
