// The register-type field of the system configuration record SYSCONFG.REC.
#pragma once

#include <cstddef>

inline constexpr std::size_t config_record_size = 294;
inline constexpr std::size_t register_type_name_offset = 4;

// Reads the first 294 bytes of SYSCONFG.REC, puts `name` and its terminating
// NUL at offset 4 and writes the 294 bytes back, in place, and puts them on
// disk; bytes after the NUL keep their old values. The file is never created.
//
// Returns false, with one line on stderr that says why, when the file cannot
// be opened for reading and writing, when its first 294 bytes cannot be read
// (an error, or a file shorter than that: such a record is not made up from
// zeros), or when the write or its flush fails. After a failed read nothing
// is written; after a failed write the old record is written back, so that
// the file is left as it was unless that fails too. The caller tells the
// operator to set the register type by hand in every one of these cases.
bool write_register_type_name(const char* name);
