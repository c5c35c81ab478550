/*
 * Reaches the standard streams, working directory and process end through Win32 directly. Stream
 * functions fetch their handle anew on each call through one helper, which turns both a failed
 * lookup and an absent stream into null, so callers test for null alone.
 */
#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/windows/named_open.h"

namespace {

HANDLE standard(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

// A pipe whose writer has gone reports ERROR_BROKEN_PIPE: that is its end.
long os_read_standard_input(void* buffer, std::uint32_t count) {
  HANDLE input = standard(STD_INPUT_HANDLE);
  if (input == nullptr) return 0;
  DWORD n = 0;
  if (!ReadFile(input, buffer, count, &n, nullptr))
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<long>(n);
}

// WriteFile on the handle itself: the C runtime's text mode would turn every
// LF of a record into CR LF.
bool os_write_standard_output(const void* bytes, std::size_t count) {
  HANDLE output = standard(STD_OUTPUT_HANDLE);
  if (output == nullptr) return false;
  const auto* next = static_cast<const char*>(bytes);
  while (count > 0) {
    // WriteFile takes a 32-bit count, so 2.5 GiB needs at least three calls.
    const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD n = 0;
    // A successful write of 0 bytes would otherwise repeat forever.
    if (!WriteFile(output, next, chunk, &n, nullptr) || n == 0) return false;
    next += n;
    count -= n;
  }
  return true;
}

// Gives the whole file's size, whatever the read position; -1 for pipes and consoles.
std::int64_t os_standard_input_length() {
  HANDLE input = standard(STD_INPUT_HANDLE);
  LARGE_INTEGER size{};
  if (input == nullptr || GetFileType(input) != FILE_TYPE_DISK || !GetFileSizeEx(input, &size))
    return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

bool os_standard_error_is_terminal() {
  HANDLE error = standard(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return error != nullptr && GetConsoleMode(error, &mode) != 0;
}

std::string os_working_directory() {
  // Size 0 asks for the length with its terminator, the second call returns it without: 5, then 4
  // for C:\a. A second result that fills the buffer means the directory changed in between.
  DWORD n = GetCurrentDirectoryA(0, nullptr);
  if (n == 0) return {};
  std::vector<char> buffer(n);
  n = GetCurrentDirectoryA(n, buffer.data());
  if (n == 0 || n >= buffer.size()) return {};
  return std::string(buffer.data(), n);
}

int os_change_directory(const char* directory) {
  if (directory == nullptr || !SetCurrentDirectoryA(directory)) {
    if (directory == nullptr) record_file_failure(FileFailure::no_such_file);
    else record_last_error();
    return -1;
  }
  return 0;
}

void os_end_process_abruptly() {
  // Skips exit handlers and leaves stdio buffers unflushed.
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);  // not reached
}
