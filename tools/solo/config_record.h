// The register-type field of the system configuration record SYSCONFG.REC.
#pragma once

#include <cstddef>

inline constexpr std::size_t config_record_size = 294;
inline constexpr std::size_t register_type_name_offset = 4;

// Reads the first 294 bytes of SYSCONFG.REC, puts `name` and its terminating
// NUL at offset 4 and writes the 294 bytes back; bytes after the NUL keep
// their old values (a shorter record is filled up with NUL bytes). Returns
// false only when the file cannot be opened for reading and writing; it is
// never created. The outcome of the read and the write is not checked: the
// operator is asked to review the record in any case.
bool write_register_type_name(const char* name);
