// The ISAM layer as the programs see it: open and close the set of files that
// a parameter file describes, read records in physical or key order, find
// them by key, lock them, and add, rewrite and delete them with every index
// kept in step. Every operation returns the status it leaves in isam_status
// (0 = success) and names the file concerned in isam_status_file.
#pragma once

#include <cstdint>

#include "file/types.h"

extern std::int16_t isam_status;
extern FileNumber isam_status_file;
// Stores both and returns the code.
inline std::int16_t set_isam_status(std::int16_t code, FileNumber file) {
  isam_status_file = file;
  isam_status = code;
  return code;
}

[[nodiscard]] std::int16_t isam_open(const char* parameter_file);
[[nodiscard]] std::int16_t isam_close();

// A data file's number reads in physical order; a key's number in key order.
[[nodiscard]] std::int16_t isam_first_record(FileNumber file, void* buffer);
[[nodiscard]] std::int16_t isam_last_record(FileNumber file, void* buffer);
[[nodiscard]] std::int16_t isam_next_record(FileNumber file, void* buffer);
[[nodiscard]] std::int16_t isam_previous_record(FileNumber file, void* buffer);
[[nodiscard]] std::int16_t isam_find_record(FileNumber key, const void* target, void* buffer);
[[nodiscard]] std::int16_t isam_find_at_least_record(FileNumber key, const void* target,
                                                     void* buffer);
[[nodiscard]] std::int16_t isam_find_at_most_record(FileNumber key, const void* target,
                                                    void* buffer);
[[nodiscard]] std::int16_t isam_reread_record(FileNumber data_file, void* buffer);

// ISAM lock modes: 0 nothing locked, 2 every record read is locked, 6 read
// locks (entered, not locked), 3 suspended; modes 1, 4 and 5 switch between them.
extern std::int16_t isam_lock_mode;
[[nodiscard]] std::int16_t isam_lock(std::int16_t mode);

[[nodiscard]] std::int16_t isam_add_record(FileNumber data_file, void* record);
[[nodiscard]] std::int16_t isam_rewrite_record(FileNumber data_file, void* record);
[[nodiscard]] std::int16_t isam_delete_record(FileNumber data_file);
