// Looking at bytes of a file where the system already holds them, without
// copying them out first: for a search inside an index node, which reads a
// few of the node's bytes, where a copy would read them all.
#pragma once

#include <cstdint>

// What looks at the bytes. It keeps what it learns in `context` only: it may
// be left at any byte it reads (the file lost the page behind our back), by
// a jump that runs no destructor, so it holds no object that has one, and it
// makes no call of this layer.
using ExamineBytes = void (*)(const std::uint8_t* bytes, void* context);

constexpr int os_examined = 1;
constexpr int os_examine_not_held = 0;  // read the bytes as usual instead
constexpr int os_examine_failed = -1;   // the read failed, as os_file_read would have

// Calls examine on the count bytes at position where the handle's read-only
// mapping holds them: only on a handle that nobody else may write (exclusive
// or read_only), whose mapping covers the bytes and whose file was proven to
// hold them until examine had finished (the probe of os_files.cpp). The
// bytes are then what os_file_read would have given. os_examined when
// examine ran to its end; os_examine_not_held when the bytes are not held
// so (a shared handle, a file not mapped yet or grown past its mapping, a
// system without mappings) or a page was lost while examine ran, whose
// findings the caller then throws away; os_examine_failed for an injected
// read failure. Counts as a read for fault injection only when it examined
// or failed, so that a read after os_examine_not_held counts once.
int os_file_examine_in_place(int handle, std::uint64_t position, std::uint32_t count, ExamineBytes examine,
                             void* context);

// The bytes of a handle's mapping a run of examinations may look at: from
// the file's byte 0, every byte before vouched_end (which the mapping holds
// and the probe vouches for once read after them). examine counts in
// `reads` each read it stands in for (each node it searched), which count
// for fault injection as os_file_examine_in_place's would have.
struct MappedRun {
  const std::uint8_t* bytes = nullptr;
  std::uint64_t vouched_end = 0;
  std::uint32_t reads = 0;
};

// What looks at several ranges of a file under one guard, as ExamineBytes
// looks at one (the same rules: nothing with a destructor, everything it
// learns in `context`, no call of this layer). It reads no byte at or past
// run.vouched_end, and stops where it would.
using ExamineRun = void (*)(MappedRun& run, void* context);

// Calls examine once over the handle's mapping, under the conditions of
// os_file_examine_in_place, and reads the probe after it: os_examined when
// examine ran to its end and the file proved it still held every byte
// vouched for; os_examine_not_held when nothing is held so (as there) or a
// page was lost while examine ran (its findings are then thrown away), and
// also while a test has a fault armed, so that each read meets its fault
// point one by one through os_file_examine_in_place or the read.
int os_file_examine_run(int handle, ExamineRun examine, void* context);

// The count bytes at position copied into buffer from the handle's mapping,
// under the conditions of os_file_examine_in_place and with its results
// (os_examined: buffer holds what os_file_read would have given). The
// handle's position is left where it was.
int os_file_copy_in_place(int handle, std::uint64_t position, std::uint32_t count, void* buffer);

// Asks the processor for the count bytes at position where the handle's
// mapping holds them, for a read that follows soon (a record found by key):
// only a hint, which never faults and reads nothing; nothing on a handle
// that may not hand out mapped bytes, or for bytes the mapping does not hold.
void os_file_prefetch(int handle, std::uint64_t position, std::uint32_t count);
