// DOS names on Windows: its file systems ignore case and know drive letters
// and backslashes, so a name goes to the system as it is, and the system
// finds the file DOS would have found.
#include "platform/dos_names.h"

#include <windows.h>

namespace {

ResolvedName as_written(const char* name) {
  ResolvedName result;
  if (name == nullptr || name[0] == '\0') {
    result.failure.kind = FileFailure::no_such_file;
    return result;
  }
  result.found = true;
  result.path = name;
  result.exists = GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
  return result;
}

}  // namespace

ResolvedName translate_dos_name(const char* name) { return as_written(name); }

ResolvedName resolve_dos_name(const char* name, NamePurpose purpose) {
  ResolvedName result = as_written(name);
  if (result.found && purpose == NamePurpose::existing && !result.exists) {
    result.found = false;
    result.failure.kind = FileFailure::no_such_file;
  }
  return result;
}
