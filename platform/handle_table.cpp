/*
 * Keeps the entries of the open handles in one vector whose index is the handle. A claim reuses
 * the lowest free entry or grows the vector, and a lookup gives an entry only while it is in use.
 */
#include "platform/handle_table.h"

#include <new>
#include <vector>

#include "platform/file_failure.h"
#include "platform/os_handle.h"

namespace {

constexpr int max_handles = 32767;  // the upper layers keep handles in 16 bits

std::vector<OsHandle> table;

OsHandle* free_entry(int* handle) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].in_use) {
      *handle = static_cast<int>(i);
      return &table[i];
    }
  }
  if (table.size() >= static_cast<std::size_t>(max_handles)) return nullptr;
  // Growing may move the entries, so a pointer from find_handle or an earlier claim must not be
  // kept across a claim. The highest handle is 32766.
  table.emplace_back();
  *handle = static_cast<int>(table.size() - 1);
  return &table.back();
}

}  // namespace

OsHandle* find_handle(int handle) {
  // A closed handle's number gives null until a later claim hands it out again.
  if (handle < 0 || handle >= static_cast<int>(table.size())) return nullptr;
  OsHandle* entry = &table[static_cast<std::size_t>(handle)];
  return entry->in_use ? entry : nullptr;
}

OsHandle* claim_handle(int* handle, ShareMode mode, bool with_read_ahead) {
  OsHandle* entry = free_entry(handle);
  if (entry == nullptr) {
    record_file_failure(FileFailure::system_error, "too many open files");
    return nullptr;
  }
  if (with_read_ahead) {
    entry->ahead.reset(new (std::nothrow) std::uint8_t[read_ahead_size]);
    if (!entry->ahead) {
      record_file_failure(FileFailure::system_error, "no memory for the read-ahead");
      release_handle(entry);
      return nullptr;
    }
  }
  // Set only once the buffer is there: a claim that fails before this leaves the entry free.
  entry->in_use = true;
  entry->mode = mode;
  entry->position = 0;
  entry->written = false;
  entry->ahead_start = 0;
  entry->ahead_length = 0;
  entry->read_end = 0;
  return entry;
}

int handle_table_size() { return static_cast<int>(table.size()); }
