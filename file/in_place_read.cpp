#include "file/in_place_read.h"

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
