#include "platform/named_files.h"

#include <windows.h>

#include "platform/windows/named_open.h"

// MoveFileEx replaces the target in one step; with MOVEFILE_WRITE_THROUGH it
// returns only once the move is on disk, directory entries included. It
// would move a directory as well, which must never take a file's name.
int os_file_replace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') {
    record_file_failure(FileFailure::no_such_file);
    return -1;
  }
  const DWORD source = GetFileAttributesA(from);
  if (source == INVALID_FILE_ATTRIBUTES) {
    record_last_error();
    return -1;
  }
  if ((source & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    record_file_failure(FileFailure::not_regular_file);
    return -1;
  }
  if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(to);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      record_file_failure(FileFailure::not_regular_file);
    } else {
      SetLastError(error);
      record_last_error();
    }
    return -1;
  }
  return 0;
}

bool os_file_exists(const char* name) {
  return name != nullptr && *name != '\0' && GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

int os_file_remove(const char* name) {
  if (name == nullptr || *name == '\0' || !DeleteFileA(name)) {
    if (name == nullptr || *name == '\0') record_file_failure(FileFailure::no_such_file);
    else record_last_error();
    return -1;
  }
  return 0;
}

// Windows has no call that puts a directory's entries on disk; the renames
// of os_file_replace are written through, and a created file's entry goes to
// disk with the file's own flush. What is left to check is that the
// directory is there.
int os_sync_directory_of(const char* name) {
  if (name == nullptr || *name == '\0') {
    record_file_failure(FileFailure::no_such_file);
    return -1;
  }
  char full[MAX_PATH];
  char* last = nullptr;
  DWORD n = GetFullPathNameA(name, MAX_PATH, full, &last);
  if (n == 0 || n >= MAX_PATH) {
    record_last_error();
    return -1;
  }
  if (last != nullptr) *last = '\0';
  const DWORD attributes = GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    record_file_failure(FileFailure::no_such_file);
    return -1;
  }
  return 0;
}
