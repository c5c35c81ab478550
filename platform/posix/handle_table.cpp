// The POSIX part of the handle table: what a released entry forgets, and
// handing out a descriptor.
#include "platform/posix/handle_table.h"

#include <unistd.h>

void release_handle(OsHandle* entry) {
  entry->in_use = false;
  entry->fd = -1;
  entry->position = 0;
  entry->written = false;
  entry->synced_length = 0;
  entry->device = 0;
  entry->file_system_known = false;
  entry->in_place_file_system = false;
  entry->allocation_proven = false;
  entry->grew_since_sync = false;
  entry->ahead.reset();
  entry->ahead_start = 0;
  entry->ahead_length = 0;
  entry->read_end = 0;
  entry->mapping_given_up = false;
  entry->mapped = nullptr;  // unmapped by os_file_close
  entry->mapped_length = 0;
  entry->written_end = 0;
  entry->scattered_reads = 0;
  entry->shared_mapping_decided = false;
  entry->shared_mapping_allowed = false;
  entry->probe = nullptr;  // unmapped by os_file_close
  entry->probe_offset = 0;
  entry->proven_end = 0;
  entry->length_seen = 0;
  entry->length_looked_at = false;
  entry->held_bytes.clear();
}

// Every handle carries the read-ahead buffer the transfers may use.
int hand_out_handle(int fd, ShareMode mode) {
  return hand_out_entry(mode, true, [fd] { close(fd); }, [fd, mode](OsHandle& entry) {
    entry.fd = fd;
    entry.writable = mode != ShareMode::read_only;
  });
}
