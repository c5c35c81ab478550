// The one narrow interface between the keyed-file library and the operating
// system: files opened with a sharing mode, positioned transfers, one-byte
// region locks, and the disk flush. Nothing above this layer makes a system
// call for files.
#pragma once

#include <cstdint>

// What other programs may do with a file while we hold it open.
enum class ShareMode {
  shared,     // we read and write; others may read and write
  read_only,  // we only read; others may only read
  exclusive,  // we read and write; others may not open the file
};

// Opens an existing file. A handle (>= 0), or -1 when the file is missing, not
// accessible, or held by another program in a conflicting sharing mode.
[[nodiscard]] int os_file_open(const char* name, ShareMode mode);
// 0, or -1.
[[nodiscard]] int os_file_close(int handle);
// Moves the handle to an absolute position. 0, or -1.
[[nodiscard]] int os_file_seek(int handle, std::uint32_t position);
// Transfers at the handle's position and moves it along. The count
// transferred (possibly short), or -1, os_transfer_locked or
// os_transfer_drive_lost.
//
// Where locks are mandatory (Windows; a network share that refuses a
// transfer over another client's lock: EACCES, or EAGAIN with Linux's own
// mandatory locks) a transfer that covers a byte another handle holds locked
// is refused. The transfer then tries again for a bounded time, pausing
// between attempts, as a DOS network's file sharing did, and reports
// os_transfer_locked if the byte is still held: the caller is to treat it as
// a busy lock, not as a failure of the file. Nothing was transferred that the
// caller may rely on, and the handle's position has not moved.
constexpr int os_transfer_locked = -2;
// A transfer that failed because the file's network drive or server is gone
// (ERROR_NETNAME_DELETED, ERROR_UNEXP_NET_ERR, ERROR_BAD_NET_NAME and their
// kin; ESTALE, ENOTCONN, EHOSTDOWN and theirs, and EIO on a network file
// system) reports os_transfer_drive_lost, whatever moved before: waiting
// does not bring it back, so the caller must end the work, not try again.
constexpr int os_transfer_drive_lost = -3;
[[nodiscard]] int os_file_read(int handle, void* buffer, std::uint32_t count);
[[nodiscard]] int os_file_write(int handle, const void* buffer, std::uint32_t count);
// A read for a walk through the file in order, which may be answered from
// the handle's read-ahead buffer on every handle: on a shared handle the
// bytes are then as old as the read that filled the buffer, and that read is
// at most a few milliseconds old (a walk resumed after a pause reads the file
// again). Every other read and every write through a shared handle empties
// its buffer first, so a plain os_file_read always sees what other programs
// wrote before it. A fill of the buffer that meets another handle's lock
// falls back, at once, to reading just the bytes asked for (which wait for
// the lock as os_file_read does).
[[nodiscard]] int os_file_read_ahead(int handle, void* buffer, std::uint32_t count);
// As os_file_read_ahead, but the bytes may be left where the handle holds
// them: *bytes says where they are, in `buffer` or in the handle's read-ahead
// buffer, and stays valid until the next call on the handle. A walk that
// looks at every slot before it hands a record on saves a copy of each.
[[nodiscard]] int os_file_read_ahead_in_place(int handle, void* buffer, std::uint32_t count,
                                              const std::uint8_t** bytes);
// Opens an existing keyed file for reading only, letting others read and
// write it meanwhile (what a shared opener allows): how our own reading
// commands look at a database while registers run. It takes part in the
// sharing modes as a reader that denies nothing: an exclusive opener refuses
// it and is refused by it, a shared or read_only one is admitted either way.
// Reads always go to the file (as on a shared handle), region locks can be
// taken on it, and every write through it fails. A handle, or -1.
[[nodiscard]] int os_file_open_beside_others(const char* name);
// Length of the file in bytes, or -1.
[[nodiscard]] std::int64_t os_file_length(int handle);

// Locks or unlocks one byte at an absolute position of the handle's lock
// space, never waiting. The lock belongs to the handle: closing it drops its
// locks, other handles of this program do not share them. 0, or one of:
constexpr int os_lock_busy = -1;        // another handle holds the byte (a lock only)
constexpr int os_lock_drive_lost = -2;  // the file's network drive or server is gone
constexpr int os_lock_failed = -3;      // the system refused the call for another reason
// Only os_lock_busy clears by waiting: the other two never do, and must end
// the work instead of being tried again. An unlock that fails for none of
// those reasons (an injected failure) gives -1 too.
[[nodiscard]] int os_lock_byte(int handle, std::uint32_t position);
[[nodiscard]] int os_unlock_byte(int handle, std::uint32_t position);

// Puts on disk every file written through this layer since the last flush.
void os_flush_written_files();
// While deferred, os_flush_written_files does nothing; ending the deferral
// flushes everything written meanwhile. Only bulk loads use it.
void os_set_flush_deferred(bool deferred);

// Opening by name, for the programs' own files (parameter files, templates,
// the configuration record, files a tool writes). Names are DOS names
// (dos_names.h); a failure leaves its reason in os_last_file_failure().
//
// Opens an existing file for reading only, taking no part in the sharing
// modes: what a plain read of a text file or a template did. A handle, or -1.
[[nodiscard]] int os_file_open_reading(const char* name);
// Creates the file, or empties an existing one (an existing case variant of
// the name is the one emptied), and opens it for writing, exclusive: a file
// another program holds open is refused, not cut short. A handle, or -1.
[[nodiscard]] int os_file_create(const char* name);
// Puts the handle's data on disk. 0, or -1.
[[nodiscard]] int os_file_sync(int handle);
