// The read-ahead policy, the same on every system: which reads a handle
// answers from its 64 KiB buffer, when the buffer is filled, how old a fill
// may be, and how writes keep it equal to the file.
//
// Handles opened exclusive or read_only are the only ones no other program
// can write, so they serve every read they can from the buffer: a walk in
// physical order would otherwise make a system call per record. The buffer
// is refilled only for reads that look like such a walk; scattered reads
// (index nodes, records found by key) read just what they ask (or from a
// mapping of the file, where the system maps one: system_transfers.h), as a
// 64 KiB refill for each of them would cost far more than it saves. Every
// write through the handle updates the part of the buffer it overlaps.
//
// Shared handles read from the operating system, because other registers
// may be writing the file, except for os_file_read_ahead: a walk in
// physical order, which locks nothing and so may hand over a record that
// another register changes the moment after, accepts bytes as old as the
// read that filled the buffer, as long as that read is only a few
// milliseconds old. A walk that runs on uses each fill for all its records;
// a walk that stopped meanwhile (at an operator's prompt) reads afresh, so
// a record it hands over after a pause shows every change completed before
// the pause ended. Any other read or write through such a handle first
// empties the buffer, so an update after a walk sees the file as it is.
// Read_only handles keep their buffer to the same age: only an exclusive
// handle's buffer answers whatever its age, since every write to its file
// goes through it.
#pragma once

#include <cstdint>

struct OsHandle;

// A read of an exclusive or read_only handle at its position: from its
// read-ahead buffer when the buffer holds the bytes or the access is
// sequential, else a scattered read. The count read, -1, os_transfer_locked
// or os_transfer_drive_lost. in_place, when not null, may be pointed at the
// bytes in the buffer instead of copying them.
long read_through_ahead(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                        const std::uint8_t** in_place);
// A walk's read on a shared handle: from the buffer when it holds the bytes
// and is young enough, else the buffer is filled from the position on.
long read_walk_ahead(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                     const std::uint8_t** in_place);
// Keeps the read-ahead buffer equal to the file after `count` bytes were
// written at `position`.
void update_ahead(OsHandle& entry, const std::uint8_t* bytes, std::uint64_t position,
                  std::uint32_t count);
