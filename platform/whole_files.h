// A whole file read into memory or written from it, by DOS name, through the
// handles of os_files.h. For small files only: parameter files, templates,
// records of a test or a tool. A failure leaves its reason in
// os_last_file_failure().
#pragma once

#include <cstddef>
#include <string>

// Reads every byte of an existing file (taking no part in sharing modes).
// false when it cannot be opened or read, or is longer than max_size.
[[nodiscard]] bool read_whole_file(const char* name, std::string& bytes,
                                   std::size_t max_size = 16u << 20);
// Creates the file (or empties it; an existing case variant of the name is
// the one reused) and writes the bytes. With `sync` they are on disk before
// it returns. false when it cannot be created, written in full or closed; a
// file that was created but not written in full is removed again, so that no
// cut-short file is left under the name.
[[nodiscard]] bool write_whole_file(const char* name, const void* bytes, std::size_t count,
                                    bool sync = false);
