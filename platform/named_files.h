// Operations on files by name, without opening them: replacing one file by
// another, removing, and making such changes of a directory last. Names are
// DOS names (dos_names.h); a failure leaves its reason in
// os_last_file_failure().
#pragma once

// Moves `from` to the name `to` in one step, replacing a file of that name
// (or of a case variant of it): afterwards the name holds either the old or
// the new file, never neither. 0, or -1.
[[nodiscard]] int os_file_replace(const char* from, const char* to);
// true when an entry of that name, or of exactly one case variant of it,
// exists (as an open would find it).
bool os_file_exists(const char* name);
// Removes the file. 0, or -1 (no_such_file when it is not there).
[[nodiscard]] int os_file_remove(const char* name);
// Puts on disk the directory entries of the directory that holds `name`, so
// that a replace or a creation in it survives a crash. 0, or -1.
[[nodiscard]] int os_sync_directory_of(const char* name);
