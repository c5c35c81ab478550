// The table behind the handles this layer gives out, as every system keeps
// it. Handles are indexes into one growing table; the lowest free entry is
// given out first, as the operating systems the upper layers were written
// for do. Each system's handle_table.h defines the entry (OsHandle: the
// system's own handle and what its transfers, flushes and locks keep), and
// its release_handle; platform/os_handle.h names the one of this build.
#pragma once

#include <cstdint>

#include "platform/os_files.h"

struct OsHandle;

// The size of the read-ahead buffer of a handle that has one.
constexpr std::uint32_t read_ahead_size = 64 * 1024;

// The entry of an open handle, or null for anything else.
OsHandle* find_handle(int handle);
// A free entry and its number (handles fit 16 bits signed), in use in the
// mode, at position 0, not written, with a read-ahead buffer (empty) when
// with_read_ahead; the caller gives it the system's handle. Null, with the
// reason recorded, when the table is full or the buffer cannot be had: the
// caller closes what it opened.
OsHandle* claim_handle(int* handle, ShareMode mode, bool with_read_ahead);
// Makes the entry free, as a fresh one (each system's own fields).
void release_handle(OsHandle* entry);

// claim_handle for a file the system has just opened: adopt(entry) gives the
// entry the system's handle (and what else the system keeps of it); when
// no entry can be had, close() closes that handle instead. The handle, or -1.
template <typename Close, typename Adopt>
int hand_out_entry(ShareMode mode, bool with_read_ahead, Close close, Adopt adopt) {
  int handle = -1;
  OsHandle* entry = claim_handle(&handle, mode, with_read_ahead);
  if (entry == nullptr) {
    close();
    return -1;
  }
  adopt(*entry);
  return handle;
}

// Walks every open handle.
template <typename F>
void for_each_handle(F f);

// Implementation detail of for_each_handle: one past the highest entry.
int handle_table_size();

template <typename F>
void for_each_handle(F f) {
  for (int i = 0; i < handle_table_size(); ++i)
    if (OsHandle* entry = find_handle(i)) f(*entry);
}
