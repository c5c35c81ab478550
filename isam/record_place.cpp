/*
 * Looks up, for a file number, the current record's offset and the file's name in the tables; a
 * number they do not hold gives 0 or an empty string.
 */
#include "isam/record_place.h"

#include <cstring>

#include "file/file_table.h"
#include "file/io_status.h"
#include "isam/isam_tables.h"

RecordOffset isam_current_record_offset(FileNumber data_file) {
  if (!file_number_in_tables(data_file)) return 0;
  return current_record_offset[data_file];
}

std::string isam_file_name(FileNumber file) {
  // The lookup may change io_status, so the caller's value is put back.
  const std::int16_t saved = io_status;
  const FileControlBlock* block = lookup_file(file);
  set_io_status(saved);
  if (block == nullptr) return {};
  const FileControlBlock* host = host_block(const_cast<FileControlBlock*>(block));
  // The length is bounded because a name that fills the field has no terminating zero.
  return std::string(host->file_name, strnlen(host->file_name, file_name_capacity));
}
