// Opening a descriptor by DOS name, inside this layer: the name is tried as
// translated first, and resolved against the directories only when that path
// is missing. Every failure leaves its reason (file_failure.h).
#pragma once

#include <string>

#include "platform/file_failure.h"

// The reason for an errno of a failed call on a name.
FileFailure failure_of_errno(int error);
void record_errno_failure(int error);

// open(2) of the resolved name with `flags` (O_CREAT among them resolves the
// name for creation). A descriptor, or -1 with the reason recorded.
int open_named(const char* name, int flags);

// true for a regular file; otherwise false with the reason recorded.
bool is_regular_file(int fd);
