// Whether tvdb can look at a file at all, told apart from what it finds
// inside: a missing file, one it may not read, and one that another program
// holds in a sharing mode that excludes us are reasons the database could not
// be checked, not damage.
#pragma once

#include <string>

#include "platform/file_failure.h"

// Empty when the file can be opened for reading as the set opens it (others
// may go on reading); otherwise "is missing", "cannot be read (permission
// denied)" or "is in use by another program" (one whose sharing mode
// excludes a reader that denies writers, as the checking set does).
std::string why_file_cannot_be_read(const std::string& name);

// Why an open for changing the file failed with `failure`: "is in use by
// another program", "cannot be written (permission denied)", or what a plain
// read finds ("is missing", ...).
std::string why_file_cannot_be_changed(const std::string& name, const FileFailureReport& failure);

// true when a file of that name is there (found as the set finds names).
bool file_is_there(const std::string& name);

// The same for the open of our reading commands beside running registers,
// which only an opener that lets no one else in (an exclusive register)
// refuses.
std::string why_file_cannot_be_read_beside_others(const std::string& name);
