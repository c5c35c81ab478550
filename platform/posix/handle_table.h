// The entry of the handle table (platform/handle_table.h) on POSIX: for each
// open handle its descriptor, our own position, its sharing mode, whether it
// was written since the last flush and what the flush knows of it, its
// read-ahead buffer, its mapping and the bytes it holds region locks on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/handle_table.h"
#include "platform/os_files.h"

struct OsHandle {
  bool in_use = false;
  int fd = -1;
  ShareMode mode = ShareMode::shared;
  // Opened for writing: false for read_only handles and for a reader beside
  // others (os_file_open_beside_others), which is shared in every other way.
  bool writable = true;
  std::uint64_t position = 0;  // where the next read or write happens
  bool written = false;        // written through this handle since the last flush
  // What the flush knows of the file since its last data sync through this
  // handle (see platform/flush_plan.h): its length then, whether every byte
  // up to it was then allocated and written, and whether a write since
  // reached beyond it. Nothing is proven before the first data sync.
  std::uint64_t synced_length = 0;
  std::uint64_t device = 0;        // st_dev at that sync (meaningful once proven)
  bool file_system_known = false;  // in_place_file_system asked (once per handle)
  bool in_place_file_system = false;
  bool allocation_proven = false;
  bool grew_since_sync = false;
  // Read-ahead: bytes [ahead_start, ahead_start + ahead_length) of the file.
  // Allocated at open, never per read. Exclusive and read_only handles serve
  // every read from it that it holds; shared handles only the reads of
  // os_file_read_ahead.
  std::unique_ptr<std::uint8_t[]> ahead;
  std::uint64_t ahead_start = 0;
  std::uint32_t ahead_length = 0;
  // When the buffer was filled, in nanoseconds of the walk clock
  // (platform/read_ahead.h): shared and read_only handles answer from it
  // only while the fill is a few milliseconds old, exclusive ones whatever
  // its age.
  std::int64_t ahead_filled = 0;
  std::uint64_t read_end = 0;  // where the last read through the handle ended
  // A copy from the mapping faulted (the file was cut short behind our back,
  // or the medium failed): this handle reads with pread from then on.
  bool mapping_given_up = false;
  // The file mapped for reading, bytes [0, mapped_length),
  // so that scattered reads (index nodes, records found by key) cost no
  // system call; null when the file was empty or could not be mapped.
  // written_end is where the furthest write through the handle ended.
  std::uint8_t* mapped = nullptr;
  std::uint64_t mapped_length = 0;
  std::uint64_t written_end = 0;
  std::uint32_t scattered_reads = 0;  // from the file since the last mapping
  // Shared handles map their file too, where a mapping shows what a read
  // would (a local file system, see os_files.cpp); decided at the first
  // plain read. Their mapping reaches past the file's length, for what other
  // registers add; only the probe says what of it the file holds.
  bool shared_mapping_decided = false;
  bool shared_mapping_allowed = false;
  // The proof that the file still holds what the buffer or the mapping
  // hands out (see os_files.cpp): one page of the file, at probe_offset,
  // mapped on its own. While it can be read the file is longer than
  // probe_offset, so every byte before proven_end (probe_offset + 1; 0
  // without a probe) is still in it. length_seen is the length that placed
  // the probe (at the file's last page then); length_looked_at says whether
  // it was looked at since the handle opened or last found its file cut.
  std::uint8_t* probe = nullptr;
  std::uint64_t probe_offset = 0;
  std::uint64_t proven_end = 0;
  std::uint64_t length_seen = 0;
  bool length_looked_at = false;
  // Bytes a read_only handle holds region locks on (see os_region_locks.cpp).
  std::vector<std::uint32_t> held_bytes;
};

// Gives out a handle for the open descriptor, with its read-ahead buffer:
// the handle, or -1 with the reason recorded and the descriptor closed.
int hand_out_handle(int fd, ShareMode mode);
