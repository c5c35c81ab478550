#include "file/in_place_read.h"

#include "file/file_header.h"
#include "file/held_writes.h"
#include "file/io_status.h"
#include "file/status_codes.h"

InPlaceRead file_examine_in_place(FileControlBlock* block, std::uint32_t position, std::uint16_t length,
                                  ExamineBytes examine, void* context) {
  // The mapping shows the file as the system has it, without the held writes.
  if (holds_writes(block)) return InPlaceRead::not_held;
  const int result = os_file_examine_in_place(block->os_handle, position, length, examine, context);
  if (result == os_examined) return InPlaceRead::examined;
  if (result == os_examine_not_held) return InPlaceRead::not_held;
  // What file_io reports for a read that failed (the handle did not move).
  set_io_status(status::short_read);
  return InPlaceRead::failed;
}

InPlaceRead file_examine_run(FileControlBlock* block, ExamineRun examine, void* context) {
  if (holds_writes(block)) return InPlaceRead::not_held;
  return os_file_examine_run(block->os_handle, examine, context) == os_examined ? InPlaceRead::examined
                                                                               : InPlaceRead::not_held;
}

InPlaceRead file_read_in_place(FileControlBlock* block, std::uint32_t position, void* buffer,
                               std::uint16_t length) {
  // Shared files, and a reader beside others, keep to file_io's path; so do
  // held writes, which the mapping does not show.
  if ((block->header_image.file_mode & (mode_shared | mode_beside_others)) != 0 || holds_writes(block))
    return InPlaceRead::not_held;
  if (length == 0) length = block->header_image.record_length;
  const int result = os_file_copy_in_place(block->os_handle, position, length, buffer);
  if (result == os_examined) return InPlaceRead::examined;
  if (result == os_examine_not_held) return InPlaceRead::not_held;
  // As file_io ends a read that failed: the handle's place unknown, a short read.
  block->file_position = -1;
  set_io_status(status::short_read);
  return InPlaceRead::failed;
}

void file_prefetch(const FileControlBlock* block, std::uint32_t position, std::uint16_t length) {
  if ((block->header_image.file_mode & (mode_shared | mode_beside_others)) != 0 || block->os_handle < 0) return;
  os_file_prefetch(block->os_handle, position, length == 0 ? block->header_image.record_length : length);
}
