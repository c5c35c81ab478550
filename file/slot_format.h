// What a data file's slots hold on disk when they hold no record. The one
// place that knows it: the file layer, the ISAM layer and the programs that
// check and repair data files all read and write released slots through it.
//
// A released slot begins with released_mark; the 4 bytes behind the mark
// are the little-endian offset of the slot released before it (0 ends the
// released chain). The rest of the slot keeps the record it held until the
// slot is handed out again. Growth pre-fills data and index files alike with
// prefill_byte, so that the slots behind a data file's used end read as
// released, on no chain. Which offsets a link may name, and the walks of the
// slots and the chain, are slot_walk.h's.
#pragma once

#include <cstdint>

#include "file/file_header.h"
#include "file/types.h"

constexpr std::uint8_t released_mark = 0xFF;
constexpr std::uint8_t prefill_byte = released_mark;
constexpr std::uint16_t released_link_offset = 1;
constexpr std::uint16_t released_link_size = 4;
// The mark and the link: what a release writes, and so the shortest record
// a data file can have.
constexpr std::uint16_t released_mark_size = released_link_offset + released_link_size;

// Whether the slot whose first byte is at slot is released.
inline bool slot_is_released(const std::uint8_t* slot) { return slot[0] == released_mark; }

// The released_mark_size bytes a release writes at the front of a slot: the
// mark and the link to next.
inline void encode_released_slot(std::uint8_t* slot, RecordOffset next) {
  slot[0] = released_mark;
  put_u32(slot + released_link_offset, next);
}

// The link of a released slot whose first released_mark_size bytes are at slot.
inline RecordOffset decode_released_link(const std::uint8_t* slot) { return get_u32(slot + released_link_offset); }
