// The opens of the programs' own files: plain reads and created files. Both
// go into the same handle table as the keyed files, so that reads, writes,
// lengths and closes are the same calls. Neither has a read-ahead buffer:
// they are read or written once, front to back. Nor do they count as calls of
// the keyed-file library for fault injection.
#include <windows.h>

#include <string>

#include "platform/os_files.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/named_open.h"

namespace {

int hand_out(HANDLE file, ShareMode mode, const char* name) {
  return hand_out_entry(mode, false, [file] { CloseHandle(file); }, [file, name](OsHandle& entry) {
    entry.file = file;
    const std::string full = full_path_name(name);
    entry.full_path = full.empty() ? std::string(name) : full;
  });
}

}  // namespace

// Every open on Windows carries a sharing mode; this one denies nothing, so
// that reading a text file takes no part in the sharing of the database.
int os_file_open_reading(const char* name) {
  HANDLE file = open_named(name, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return -1;
  if (!is_regular_file(file)) {
    CloseHandle(file);
    return -1;
  }
  return hand_out(file, ShareMode::read_only, name);
}

// Opened with no sharing before it is emptied, so that a file another
// program holds open is refused (a sharing violation) and stays as it is.
int os_file_create(const char* name) {
  HANDLE file = open_named(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return -1;
  if (!is_regular_file(file)) {
    CloseHandle(file);
    return -1;
  }
  if (!SetEndOfFile(file)) {  // a new handle stands at 0
    record_last_error();
    CloseHandle(file);
    return -1;
  }
  return hand_out(file, ShareMode::exclusive, name);
}

// FlushFileBuffers needs write access, which a handle opened for reading has
// not: the file is then flushed through a handle opened for that alone (the
// system's cache of a file is one, whichever handle wrote it).
int os_file_sync(int handle) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  if (entry->mode != ShareMode::read_only) return FlushFileBuffers(entry->file) ? 0 : -1;
  HANDLE writer = CreateFileA(entry->full_path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer == INVALID_HANDLE_VALUE) return -1;
  const bool flushed = FlushFileBuffers(writer) != 0;
  CloseHandle(writer);
  return flushed ? 0 : -1;
}
