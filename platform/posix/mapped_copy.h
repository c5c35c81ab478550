// Copying out of a file's mapping without letting a lost page end the
// program. A read of a mapped page that the file no longer has (cut short by
// a program that ignores our sharing modes) or that the medium cannot give
// (a bad sector) raises SIGBUS; inside copy_from_mapping that signal only
// makes the copy report failure, and the caller reads the bytes with pread,
// which reports the same trouble as a short count or an error.
#pragma once

#include <cstddef>
#include <cstdint>

// Installs the SIGBUS handler, once per program; later calls do nothing.
// False when it could not be installed: then nothing may be copied from a
// mapping.
bool guard_mapped_copies();

// Copies count bytes from a mapping to `to`, then reads one byte at `probe`
// (a mapped page whose presence proves the file still holds the bytes; null
// for none). False when a page of `from`, or the probe, could not be read;
// `to` then holds an unknown part of the bytes. Only after
// guard_mapped_copies() returned true.
bool copy_from_mapping(void* to, const void* from, std::size_t count, const void* probe = nullptr);
// Reads one byte of a mapping: false when its page could not be read (the
// file no longer reaches it). Only after guard_mapped_copies() returned true.
bool mapped_byte_readable(const void* at);

// Calls examine(from, context) and then reads one byte at `probe`, as
// copy_from_mapping copies: false when a page of the bytes examine reads, or
// the probe, could not be read. examine is then left by a jump from the
// signal handler, so it must hold no object with a destructor and keep what
// it learns in `context` only, which the caller throws away after a failure.
// Only after guard_mapped_copies() returned true.
bool examine_mapping(const void* from, void (*examine)(const std::uint8_t* bytes, void* context),
                     void* context, const void* probe);
