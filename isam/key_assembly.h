// Keys built from data records by a key's segments, so that a plain unsigned
// byte comparison orders them as the fields' values should be ordered.
#pragma once

#include <cstdint>

#include "file/types.h"

// Segment modes (low 4 bits) and flags.
constexpr std::int16_t segment_copy = 0;
constexpr std::int16_t segment_reverse = 1;
constexpr std::int16_t segment_upper_case = 2;
constexpr std::int16_t segment_serial = 3;
constexpr std::int16_t segment_value_copy = 4;        // transform_key_value only: as 0
constexpr std::int16_t segment_value_upper_case = 5;  // transform_key_value only: as 2
constexpr std::int16_t segment_signed = 8;
constexpr std::int16_t segment_float = 9;
constexpr std::int16_t segment_invert_flag = 0x10;
constexpr std::int16_t segment_collate_flag = 0x20;

// Translation used by segments with flag 0x20. Nothing in this system installs
// another table, so it starts as the identity and the flag changes nothing.
extern std::uint16_t collating_table[256];

// Writes key k of the record into buffer (64 bytes), with record_offset in the
// last 4 bytes (most significant first) when k's index allows duplicates.
// Returns the key's length, or 0 for a null key (written all the same).
// A segment mode that is not valid for a key built from a record ends the
// program with fatal error 226.
std::uint16_t build_key(FileNumber key, const void* record, std::uint8_t* buffer,
                        RecordOffset record_offset);

// Writes one segment of n bytes from source to out in key form, as
// build_key does for each of a key's segments; for a tool that reads records
// with no set open. The mode must be one segment_mode_buildable accepts.
void assemble_segment(const std::uint8_t* source, std::uint8_t* out, int n, std::int16_t mode);

// Turns a key value that the caller assembled (the segment values one after the
// other) into key form in place. Returns buffer.
void* transform_key_value(FileNumber key, void* buffer);

std::uint8_t upper_case_byte(std::uint8_t byte);

// True when build_key can turn a segment of this mode into key bytes. Modes
// 4 and 5 serve only transform_key_value, and 6, 7 and 10 to 15 nothing: a
// key holding one of them could never be built from a record, so the open
// refuses it instead of letting the first update end the program.
bool segment_mode_buildable(std::int16_t mode);
