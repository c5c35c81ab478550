#include "platform/os_file_examine.h"

// Handles here read through their read-ahead buffer or the system and map
// nothing, so no bytes are ever held in place: every caller reads.
int os_file_examine_in_place(int, std::uint64_t, std::uint32_t, ExamineBytes, void*) {
  return os_examine_not_held;
}

int os_file_examine_run(int, ExamineRun, void*) { return os_examine_not_held; }

int os_file_copy_in_place(int, std::uint64_t, std::uint32_t, void*) { return os_examine_not_held; }

void os_file_prefetch(int, std::uint64_t, std::uint32_t) {}
