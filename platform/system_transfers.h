// What the system-independent transfers (transfers.cpp, read_ahead.cpp)
// ask of each system's os_files.cpp: one read or write at an offset, what
// a failed one's error code means, the clocks and pauses of the waits, and
// the hooks by which the POSIX build serves scattered reads from a mapping
// of the file (the Windows build maps nothing and answers them "no").
#pragma once

#include <cstdint>

struct OsHandle;

// How one system transfer ended.
enum class TransferEnd {
  moved,           // `count` bytes moved (0: the end of the file)
  end_of_file,     // the system said so with an error (ERROR_HANDLE_EOF)
  interrupted,     // a signal came first (EINTR): try again
  lock_violation,  // another handle holds a lock on a byte it covers
  drive_lost,      // the file's network drive or server is gone
  failed,          // any other failure
};

struct SystemTransfer {
  TransferEnd end = TransferEnd::moved;
  std::uint32_t count = 0;
};

// One pread/pwrite (ReadFile/WriteFile) of the handle's file at `offset`.
SystemTransfer system_read(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count,
                           std::uint64_t offset);
SystemTransfer system_write(OsHandle& entry, const std::uint8_t* buffer, std::uint32_t count,
                            std::uint64_t offset);
// What a transfer that failed with the system's error `code` (errno, or
// GetLastError on Windows) met, on the handle's file: a test injects codes
// through this too, so that the real reading of them is what it reaches.
TransferEnd transfer_error_end(const OsHandle& entry, int code);

// The clock that dates read-ahead fills, in nanoseconds: read at every step
// of a walk, so each system takes its cheapest clock that ticks at least
// every few milliseconds.
std::int64_t walk_clock_ns();
// Sleeps for about `ms` milliseconds (the wait for a lock in a transfer's way).
void pause_transfer_ms(int ms);

// A read of an exclusive or read_only handle that its read-ahead buffer
// does not serve: copied from a mapping of the file when one covers the
// bytes at the handle's position (true), else false and the caller reads
// the file.
bool read_mapped(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count);
// A plain read of a shared handle (not a walk's) at its position, made
// while no test fault is armed: copied from a mapping of the file where the
// system keeps one that shows exactly what a read would (true), else false
// and the caller reads the file.
bool read_shared_mapped(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count);
// Said before such a read goes to the mapping: a system that maps files
// may map (or map again, larger) the file now.
void before_scattered_read(OsHandle& entry, std::uint32_t count);
// Whether the read-ahead buffer of an exclusive or read_only handle may
// still hand out the bytes it holds up to `end`: false when the file may
// have been cut short behind the handle, so the bytes are read again.
bool ahead_still_in_file(OsHandle& entry, std::uint64_t end);
// Said after `count` bytes were written through the handle, the last of
// them before `end`: what the system's flush and mapping keep of writes.
void note_written(OsHandle& entry, std::uint64_t end);
