#include "platform/windows/named_open.h"

#include <string>

namespace {

// Names reach the system as the OEM bytes DOS wrote them in: the parameter
// files, templates and configuration records were written on DOS, where a
// name's letters above 127 are the OEM code page's. The *A calls read names
// in the ANSI code page unless told otherwise, and would name another file
// (MÜLLER.DAT written with 0x9A is "MšLLER.DAT" in code page 1252). Told
// before main, so that every name of the program, the ones the system hands
// back (the working directory, the temporary directory) included, is in one
// code page.
const bool oem_names = (SetFileApisToOEM(), true);

std::string system_words(DWORD error) {
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
    words.pop_back();
  if (words.empty()) words = "system error " + std::to_string(error);
  return words;
}

}  // namespace

FileFailure failure_of_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE: return FileFailure::no_such_file;
    case ERROR_ACCESS_DENIED: return FileFailure::permission_denied;
    case ERROR_WRITE_PROTECT: return FileFailure::read_only_file_system;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return FileFailure::in_use;
    default: return FileFailure::system_error;
  }
}

std::string full_path_name(const char* name) {
  // The length asked for counts the NUL; a path that grew between the two
  // calls (another thread changing the directory) is asked for again.
  DWORD size = MAX_PATH;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string buffer(size, '\0');
    const DWORD n = GetFullPathNameA(name, size, buffer.data(), nullptr);
    if (n == 0) return {};
    if (n < size) {
      buffer.resize(n);
      return buffer;
    }
    size = n;
  }
  return {};
}

void record_last_error() {
  const DWORD error = GetLastError();
  const FileFailure kind = failure_of_error(error);
  record_file_failure(kind, kind == FileFailure::system_error ? system_words(error) : "");
}

HANDLE open_named(const char* name, DWORD access, DWORD sharing, DWORD disposition) {
  if (name == nullptr || *name == '\0') {
    record_file_failure(FileFailure::no_such_file);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileA(name, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) return file;
  // A directory refuses CreateFile with "access denied": say what it is.
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesA(name);
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    record_file_failure(FileFailure::not_regular_file);
  } else {
    SetLastError(error);
    record_last_error();
  }
  return INVALID_HANDLE_VALUE;
}

bool is_regular_file(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    record_file_failure(FileFailure::not_regular_file);
    return false;
  }
  return true;
}
