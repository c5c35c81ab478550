// Handles are indexes into one growing table; the lowest free entry is given
// out first, as the operating systems the upper layers were written for do.
#include "platform/posix/handle_table.h"

#include <unistd.h>

#include <new>
#include <vector>

#include "platform/file_failure.h"

namespace {

constexpr int max_handles = 32767;  // the upper layers keep handles in 16 bits

std::vector<OsHandle> table;

}  // namespace

OsHandle* find_handle(int handle) {
  if (handle < 0 || handle >= static_cast<int>(table.size())) return nullptr;
  OsHandle* entry = &table[static_cast<std::size_t>(handle)];
  return entry->in_use ? entry : nullptr;
}

OsHandle* new_handle(int* handle) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].in_use) {
      *handle = static_cast<int>(i);
      return &table[i];
    }
  }
  if (table.size() >= static_cast<std::size_t>(max_handles)) return nullptr;
  table.emplace_back();
  *handle = static_cast<int>(table.size() - 1);
  return &table.back();
}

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
  entry->probe = nullptr;  // unmapped by os_file_close
  entry->probe_offset = 0;
  entry->proven_end = 0;
  entry->length_seen = 0;
  entry->length_looked_at = false;
  entry->held_bytes.clear();
}

int hand_out_handle(int fd, ShareMode mode) {
  int handle = -1;
  OsHandle* entry = new_handle(&handle);
  if (entry == nullptr) {
    record_file_failure(FileFailure::system_error, "too many open files");
    close(fd);
    return -1;
  }
  // Every handle carries the read-ahead buffer the transfers may use.
  entry->ahead.reset(new (std::nothrow) std::uint8_t[read_ahead_size]);
  if (!entry->ahead) {
    record_file_failure(FileFailure::system_error, "no memory for the read-ahead");
    release_handle(entry);
    close(fd);
    return -1;
  }
  entry->in_use = true;
  entry->fd = fd;
  entry->mode = mode;
  entry->writable = mode != ShareMode::read_only;
  entry->position = 0;
  entry->written = false;
  entry->ahead_start = 0;
  entry->ahead_length = 0;
  entry->read_end = 0;
  return handle;
}

int handle_table_size() { return static_cast<int>(table.size()); }
OsHandle* handle_at(int index) { return &table[static_cast<std::size_t>(index)]; }
