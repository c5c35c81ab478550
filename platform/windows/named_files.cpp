#include "platform/named_files.h"

#include <windows.h>

#include <string>

#include "platform/windows/named_open.h"

namespace {

// Whether another program holds the file open without letting it be deleted
// or renamed over: an open for DELETE that shares everything is refused then.
bool held_open_elsewhere(const char* name) {
  HANDLE probe = CreateFileA(name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

// MoveFileEx replaces the target in one step (a rename on one volume). Its
// MOVEFILE_WRITE_THROUGH promises only that a move made as a copy and a
// delete (to another volume) is flushed before it returns; a rename is put on
// disk by the file system's own journal, in its own time. It would move a
// directory as well, which must never take a file's name.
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
    } else if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
               (held_open_elsewhere(to) || held_open_elsewhere(from))) {
      // A target (or source) that another program has open is refused as
      // "access denied": it is in use, not forbidden.
      record_file_failure(FileFailure::in_use);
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

// Windows has no call that puts a directory's entries on disk: the file
// system's journal keeps a rename and a created file's entry. What is left
// to check is that the directory is there.
int os_sync_directory_of(const char* name) {
  if (name == nullptr || *name == '\0') {
    record_file_failure(FileFailure::no_such_file);
    return -1;
  }
  std::string full = full_path_name(name);
  if (full.empty()) {
    record_last_error();
    return -1;
  }
  const std::size_t last = full.find_last_of("\\/");
  if (last != std::string::npos) full.erase(last + 1);
  const DWORD attributes = GetFileAttributesA(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    record_file_failure(FileFailure::no_such_file);
    return -1;
  }
  return 0;
}
