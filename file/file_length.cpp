/*
 * Takes an open file's length, from held_length while writes are held, and tests it against the
 * header.
 */
#include "file/file_length.h"

#include "file/control_block.h"
#include "file/file_table.h"
#include "file/held_writes.h"
#include "platform/os_files.h"

std::int64_t file_system_length(FileNumber number) {
  FileControlBlock* block = lookup_file(number);
  if (block == nullptr) return -1;
  // Member blocks carry os_handle -1; the host has the handle.
  const FileControlBlock* host = host_block(block);
  if (host->os_handle < 0) return -1;
  if (holds_writes(host)) return held_length(host);
  return os_file_length(host->os_handle);
}

bool data_file_cut_short(FileNumber number) {
  FileControlBlock* block = lookup_file(number);
  if (block == nullptr || block->header_image.file_type != file_type_data) return false;
  const std::int64_t length = file_system_length(number);
  // last_used_byte is an offset: 1023 needs 1024 bytes. Widening before the + 1 prevents overflow;
  // an unknown length, -1, gives false.
  return length >= 0 && length < static_cast<std::int64_t>(block->header_image.last_used_byte) + 1;
}
