// The entry of the handle table (platform/handle_table.h) on Windows: for
// each open handle its Windows file handle, our own position, its sharing
// mode, whether it was written since the last flush, the bytes it holds
// region locks on, and its read-ahead buffer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/handle_table.h"
#include "platform/os_files.h"

struct OsHandle {
  bool in_use = false;
  HANDLE file = INVALID_HANDLE_VALUE;
  ShareMode mode = ShareMode::shared;
  // Which file it is (the same file opened twice has the same identity), and
  // its full name: for the deferred flush of a closed file.
  std::uint64_t file_identity = 0;
  std::uint32_t volume = 0;
  std::string full_path;
  std::uint64_t position = 0;  // where the next read or write happens
  bool written = false;        // written through this handle since the last flush
  // Read-ahead: bytes [ahead_start, ahead_start + ahead_length) of the file
  // (platform/read_ahead.h). Allocated at open, never per read (the
  // programs' own files have none). Exclusive and read_only handles (the
  // sharing mode lets no other handle write their files) serve every read
  // from it that it holds; shared handles only the reads of
  // os_file_read_ahead.
  std::unique_ptr<std::uint8_t[]> ahead;
  std::uint64_t ahead_start = 0;
  std::uint32_t ahead_length = 0;
  // When the buffer was filled, in nanoseconds of the walk clock: shared and
  // read_only handles answer from it only while the fill is a few
  // milliseconds old, exclusive ones whatever its age.
  std::int64_t ahead_filled = 0;
  std::uint64_t read_end = 0;  // where the last read through the handle ended
  // Bytes this handle holds region locks on (see os_region_locks.cpp).
  std::vector<std::uint32_t> held_bytes;
};
