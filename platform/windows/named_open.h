// Opening a Windows handle by name, inside this layer, and the reasons of
// failed calls on names (file_failure.h).
#pragma once

#include <windows.h>

#include <string>

#include "platform/file_failure.h"

// The reason for a GetLastError() code of a failed call on a name.
FileFailure failure_of_error(DWORD error);
// Records the reason of the last failed call (GetLastError()).
void record_last_error();

// The full path of a name, however long; "" when the system cannot make one
// (GetLastError() says why).
std::string full_path_name(const char* name);

// CreateFileA of the name (names go to the system as they are: dos_names.h)
// with the access, sharing and disposition asked. The handle, or
// INVALID_HANDLE_VALUE with the reason recorded.
HANDLE open_named(const char* name, DWORD access, DWORD sharing, DWORD disposition);

// true for a plain disk file; otherwise false with the reason recorded (a
// directory cannot be opened by open_named; a device such as CON or NUL, or
// a pipe, can).
bool is_regular_file(HANDLE file);
