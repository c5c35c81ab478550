// Which call puts each written file on disk at a flush. System-independent,
// so that the choice can be tested apart from any file system.
//
// A data sync (fdatasync) writes a file's pages, whatever of its metadata
// finding them again needs, and then empties the disk's volatile cache:
// one cache flush per file, which is where a flush's time goes. A write-out
// (sync_file_range, waiting for the writes) only hands the pages to the disk,
// into that cache. Once they are there, any later cache flush makes them
// durable too, since a cache flush covers every write the disk completed
// before it, whichever file it came from. So a file may be written out
// instead of synced when nothing about it but its pages has changed, and a
// data sync follows it in the same flush.
//
// Nothing but the pages has changed when every write since the file's last
// data sync lay inside the length the file had at that sync, and every byte
// up to that length was then allocated and written (no hole, no
// preallocated-but-unwritten or shared block), on a file system that
// overwrites such blocks in place. A write beyond that length, or into a
// hole, allocates, and the allocation is only on disk after a data sync of
// that file.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FlushCall : std::uint8_t {
  none,       // nothing written since the last flush
  write_out,  // pages to the disk only; a later data sync makes them durable
  data_sync,  // fdatasync
};

struct FlushCandidate {
  bool written = false;  // written since the last flush
  // The file system overwrites allocated blocks in place, without metadata
  // (local ext2/3/4), and this file's write-out can be waited for.
  bool overwrites_in_place = false;
  // At the file's last data sync through this handle, every byte up to its
  // length then was allocated and written; false while there was none.
  bool allocation_proven = false;
  // Every write since that data sync lay inside that length, and the file
  // is not shorter than that now.
  bool within_synced_length = false;
  // The file system the file lies on (st_dev): a data sync empties the
  // cache of its own file system's disk only.
  std::uint64_t device = 0;
};

// Fills calls[i] for files[i]. On every device where any file was written,
// at least one file gets a data sync: every file that needs one, or else
// the last file written there. The caller makes every write-out before the
// first data sync (and syncs a file whose write-out failed).
void plan_flush(const FlushCandidate* files, std::size_t count, FlushCall* calls);
