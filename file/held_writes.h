// Writes to an exclusive file kept in memory while flushes are deferred.
//
// A deferred flush (a load) makes every add write the record, the data
// header, and for each index the leaf and the index header, each through its
// own system call, although nobody else can see an exclusive file before
// the flush anyway. While flushes are deferred, the writes to a data or
// index file opened exclusive go into 4 KiB pages kept here instead, every
// read of that file is answered from them where they hold its bytes, and the
// pages reach the system in long runs: before the flush (the end of the
// deferral), when the file is closed, when more than held_bytes_cap are held,
// and at the program's exit. The bytes the file ends with are the bytes the
// writes one by one would have left.
//
// A kill before the flush may leave the files with any part of the kept
// writes in them, not just the first ones: `tvdb repair` finishes them as it
// finishes any cut-off change (the header's ends against the file's length,
// the released chain, the indexes rebuilt from the records). Once the flush
// has run, everything written before it is on disk as before. Shared and
// read-only files are never held: another register sees what it always saw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/control_block.h"

constexpr std::uint32_t held_page_size = 4096;
constexpr std::size_t held_bytes_cap = std::size_t{32} << 20;

// Whether a write to the host's file is to be held now.
[[nodiscard]] bool writes_to_hold(const FileControlBlock* host);
namespace held_writes_state {
// The files that hold writes now, kept beside their list so that the check
// each read makes (a walk makes one a record) costs one load while none does.
extern std::size_t files;
}  // namespace held_writes_state
[[nodiscard]] bool holds_writes_of(const FileControlBlock* host);
// Whether some of the host's writes are held now.
[[nodiscard]] inline bool holds_writes(const FileControlBlock* host) {
  return held_writes_state::files != 0 && holds_writes_of(host);
}

// The held write of length bytes at position. 0, or a status (io_status set).
[[nodiscard]] std::int16_t held_write(FileControlBlock* host, std::uint32_t position, const void* buffer,
                                      std::uint16_t length);
// A read of a file that holds writes, as os_file_read would answer it had
// every held write been made: the count read (short at the file's end), or
// -1. The handle's cached position is left unknown.
[[nodiscard]] int held_read(FileControlBlock* host, std::uint32_t position, void* buffer, std::uint16_t length);
// The file's length as the held writes make it, or -1.
[[nodiscard]] std::int64_t held_length(const FileControlBlock* host);

// Hands the host's held writes to the system and forgets them, as its
// handle is closed. 0, or -1 when a write failed.
[[nodiscard]] int write_out_held(FileControlBlock* host);
// Every file's, written or not, and forgets every held file: the blocks
// are about to go.
void release_every_held_file();
// Every file's, as before a flush. false when any write failed: that file's
// unwritten pages stay held, and every later transfer of it fails.
bool write_out_every_held_file();
