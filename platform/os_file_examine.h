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
