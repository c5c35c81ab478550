// Walking a data file's slots and its released chain, with every check a
// damaged file needs. The one walker: the library follows the chain through
// it when it hands out or takes back a released slot, tvdb check reports
// what it finds, and tvdb repair judges by it whether a chain may stay. So
// the three can never disagree about what is a slot or a link.
//
// Nothing here prints, and nothing writes a file: what is found comes back
// as plain records, and the bytes come from the caller's reader (the
// library's file_io, a program's plain reads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "file/file_header.h"
#include "file/types.h"

// Reads exactly count bytes at position into buffer; false when it cannot.
using SlotBytesReader = std::function<bool(std::uint64_t position, std::uint8_t* buffer, std::size_t count)>;

// The slots a chain link may name: record_length bytes each, from
// first_slot on, slot_count of them, each whole inside the used area (and
// inside the file, where its length is known).
struct SlotSpace {
  std::uint16_t record_length = 0;
  std::uint64_t first_slot = 0;
  std::uint64_t slot_count = 0;

  std::uint64_t offset_of(std::uint64_t slot) const { return first_slot + slot * record_length; }
  std::uint64_t end() const { return offset_of(slot_count); }
  // The number of the slot that begins at offset, or -1 when none does.
  std::int64_t slot_of(std::uint64_t offset) const;
};

// What the header's used end and the file's length make of the slots.
struct SlotSpaceMeasure {
  SlotSpace space;
  bool used_end_before_first_slot = false;  // last_used_byte + 1 below the first slot: no slots
  bool used_end_off_boundary = false;       // last_used_byte + 1 ends no slot: the piece is not a slot
  bool used_end_past_file = false;          // the used area runs past the file: only its whole slots count
  std::uint64_t file_slots = 0;             // whole slots the file holds (all of them, used or not)
  std::uint64_t bytes_past_last_whole_slot = 0;  // the piece of a slot at the file's end
};

constexpr std::uint64_t file_length_unknown = UINT64_MAX;

// The slots of a data file whose header is `header` and which is
// file_length bytes long (unknown: the header's used end is taken as it
// stands). A record length of 0 has no slots.
SlotSpaceMeasure measure_slot_space(const FileHeader& header, std::uint64_t file_length = file_length_unknown);

// Why a link cannot be followed. The first three name no slot at all.
enum class LinkFault : std::uint8_t {
  none,
  before_first_slot,
  past_last_slot,     // at or behind the end of the slots in use
  off_slot_boundary,  // inside a slot
  active_record,      // a slot that holds a record, not a released one
  already_on_chain,   // a slot the chain passed before: the chain loops
  longer_than_slots,  // more links than there are slots (a loop, where visits are not kept)
  unreadable,         // the slot's mark and link cannot be read
};

// none, or the fault of a link by where it lands alone (the first three).
LinkFault where_link_lands(const SlotSpace& space, RecordOffset link);

// What a walk of the released chain found.
struct ChainWalk {
  LinkFault fault = LinkFault::none;
  RecordOffset holder = 0;     // where the link at fault lies: 0 the header's chain head, else its released slot
  RecordOffset link = 0;       // the link at fault
  std::uint64_t length = 0;    // released slots followed before the fault, the stop or the chain's end
  bool stopped = false;        // the visitor ended the walk
  std::vector<bool> on_chain;  // per slot, when the walk kept its visits
};

// Called for each released slot of the chain, in chain order, with the link
// it holds; false ends the walk there.
using ChainVisitor = std::function<bool(RecordOffset slot, RecordOffset next)>;

// Follows the chain from head until a link of 0, a fault, or the visitor's
// stop. Each link must name a slot of `space` that is released and not yet
// on the chain. With `released`, the mark of every slot as a scan found it
// (1: released), a slot's state is taken from there, visits are kept in
// on_chain and a loop is found at its first repeat; without it each slot's
// mark is read with its link, no memory grows with the file, and a loop is
// found once the chain has more links than the space has slots.
ChainWalk walk_released_chain(const SlotSpace& space, RecordOffset head, const SlotBytesReader& read,
                              const std::vector<std::uint8_t>* released = nullptr, const ChainVisitor& visit = {});

// The first byte of every slot of a space.
struct SlotScan {
  std::vector<std::uint8_t> released;  // per slot read: 1 when it begins with the released mark
  std::vector<RecordOffset> active;    // offsets of the slots that hold records, ascending
  std::uint64_t released_count = 0;
  bool unreadable = false;             // the slots from unreadable_at on could not be read
  std::uint64_t unreadable_at = 0;
  std::uint64_t slots_read() const { return released.size(); }
};

// Reads the slots a block of about a megabyte at a time; a block that cannot
// be read ends the scan.
SlotScan scan_slots(const SlotSpace& space, const SlotBytesReader& read);

// The bytes between the end of the slots in use and `to`, where the file
// layer leaves only the prefill byte.
struct SlotFront {
  RecordOffset offset = 0;
  std::uint8_t first_byte = 0;
};

struct PastUsedEnd {
  std::vector<SlotFront> looking_active;  // whole slots there whose first byte is no released mark
  bool other_bytes = false;                  // some byte there is not the prefill byte
  bool unreadable = false;                   // the bytes from unreadable_at on could not be read
  std::uint64_t unreadable_at = 0;
};

PastUsedEnd scan_past_used_end(const SlotSpace& space, std::uint64_t to, const SlotBytesReader& read);

// Everything the walker finds in the record space of a data file whose
// header's geometry can be used.
struct RecordSpaceFindings {
  SlotSpaceMeasure measure;
  SlotScan scan;
  SlotSpace scanned;           // the space as far as the scan read it: the chain's and the rest's
  bool count_disagrees = false;  // entry_count is not the number of active slots
  ChainWalk chain;
  std::vector<RecordOffset> off_chain;  // released slots not on a sound chain, ascending
};

RecordSpaceFindings examine_record_space(const FileHeader& header, std::uint64_t file_length,
                                         const SlotBytesReader& read);
