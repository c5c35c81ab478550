/*
 * Turns a header and a file length into a range of whole slots, then checks links, walks the
 * released chain and scans slot marks within that range. The bytes come through the caller's
 * reader, and the results go back as records, with faults and unreadable places noted in them. The
 * full examination runs in a fixed order: measure, scan, then walk, since the walk relies on the
 * marks the scan collected.
 */
#include "file/slot_walk.h"

#include <algorithm>

#include "file/record_space.h"
#include "file/slot_format.h"

namespace {

// Reads of a scan go a block of about this many bytes at a time.
constexpr std::uint64_t scan_block_size = 1u << 20;

// The fault of following link as the walk's next step, none when it names
// a released slot not yet passed; then its mark and link are in front.
LinkFault next_step_fault(const SlotSpace& space, RecordOffset link, const SlotBytesReader& read,
                          const std::vector<std::uint8_t>* released, const ChainWalk& walk,
                          std::uint8_t (&front)[released_mark_size]) {
  // This must come first: past it, link is at least first_slot and record_length is not 0, so the
  // subtraction cannot wrap and the division below is defined.
  if (const LinkFault lands = where_link_lands(space, link); lands != LinkFault::none) return lands;
  const auto slot = static_cast<std::size_t>((link - space.first_slot) / space.record_length);
  if (released != nullptr) {
    // A slot the scan did not reach counts as active, so a short vector is never read past its
    // end.
    if (slot >= released->size() || (*released)[slot] == 0) return LinkFault::active_record;
    if (walk.on_chain[slot]) return LinkFault::already_on_chain;
    return read(link, front, sizeof front) ? LinkFault::none : LinkFault::unreadable;
  }
  // A sound chain holds every slot at most once.
  if (walk.length >= space.slot_count) return LinkFault::longer_than_slots;
  if (!read(link, front, sizeof front)) return LinkFault::unreadable;
  return slot_is_released(front) ? LinkFault::none : LinkFault::active_record;
}

}  // namespace

std::int64_t SlotSpace::slot_of(std::uint64_t offset) const {
  // Larger offsets are refused before the cast, which would drop their high bits: 2^32 +
  // first_slot would pass for the first slot.
  if (offset > largest_file_offset || where_link_lands(*this, static_cast<RecordOffset>(offset)) != LinkFault::none)
    return -1;
  return static_cast<std::int64_t>((offset - first_slot) / record_length);
}

// For example, take 100-byte records, a first slot at 200 and last_used_byte 549. The used end is
// 550, which gives 3 slots and a 50-byte piece, so used_end_off_boundary is set. If the file is
// only 480 bytes long, it holds 2 whole slots and 80 bytes more, and slot_count drops to 2.
SlotSpaceMeasure measure_slot_space(const FileHeader& header, std::uint64_t file_length) {
  SlotSpaceMeasure measure;
  const std::uint16_t length = header.record_length;
  if (length == 0) return measure;
  SlotSpace& space = measure.space;
  space.record_length = length;
  space.first_slot = first_record_position(length);
  const bool length_known = file_length != file_length_unknown;
  // No offset names a byte from 2^31 on: the slots the file holds end below it.
  const std::uint64_t usable = std::min<std::uint64_t>(file_length, std::uint64_t{largest_file_offset} + 1);
  if (length_known && usable > space.first_slot) {
    measure.file_slots = (usable - space.first_slot) / length;
    measure.bytes_past_last_whole_slot = usable - space.offset_of(measure.file_slots);
  }
  // Widened before the 1 is added, so that a last_used_byte of 2^31 - 1 does not overflow.
  const std::int64_t used_end = static_cast<std::int64_t>(header.last_used_byte) + 1;
  if (used_end < static_cast<std::int64_t>(space.first_slot)) {
    measure.used_end_before_first_slot = true;
    return measure;
  }
  const std::uint64_t used = static_cast<std::uint64_t>(used_end) - space.first_slot;
  space.slot_count = used / length;
  measure.used_end_off_boundary = used % length != 0;
  if (length_known && static_cast<std::uint64_t>(used_end) > file_length) {
    measure.used_end_past_file = true;
    space.slot_count = std::min(space.slot_count, measure.file_slots);
  }
  return measure;
}

// The order matters: with no slots, end() equals first_slot, so every link is refused before the
// modulo, even when record_length is 0.
LinkFault where_link_lands(const SlotSpace& space, RecordOffset link) {
  if (link < space.first_slot) return LinkFault::before_first_slot;
  if (link >= space.end()) return LinkFault::past_last_slot;
  if ((link - space.first_slot) % space.record_length != 0) return LinkFault::off_slot_boundary;
  return LinkFault::none;
}

// A chain 500, 300, 0 visits (500, 300) and (300, 0) and ends with length 2. A head of 0 is an
// empty chain without fault.
ChainWalk walk_released_chain(const SlotSpace& space, RecordOffset head, const SlotBytesReader& read,
                              const std::vector<std::uint8_t>* released, const ChainVisitor& visit) {
  ChainWalk walk;
  if (released != nullptr) walk.on_chain.assign(static_cast<std::size_t>(space.slot_count), false);
  RecordOffset holder = 0;
  for (RecordOffset link = head; link != 0;) {
    std::uint8_t front[released_mark_size];
    walk.fault = next_step_fault(space, link, read, released, walk, front);
    if (walk.fault != LinkFault::none) {
      walk.holder = holder;
      walk.link = link;
      return walk;
    }
    // Marked before the link is followed, so a slot that links to itself is caught on the next
    // step.
    if (released != nullptr) walk.on_chain[static_cast<std::size_t>((link - space.first_slot) / space.record_length)] = true;
    ++walk.length;
    // Taken from the local copy before the visitor runs, so a visitor that rewrites the slot does
    // not change where the walk goes.
    const RecordOffset next = decode_released_link(front);
    if (visit && !visit(link, next)) {
      walk.stopped = true;
      return walk;
    }
    holder = link;
    link = next;
  }
  return walk;
}

SlotScan scan_slots(const SlotSpace& space, const SlotBytesReader& read) {
  SlotScan scan;
  if (space.record_length == 0) return scan;
  // Blocks hold whole slots only, so no mark is split between reads: 300-byte records go 3495 to a
  // block.
  const std::uint64_t per_read = std::max<std::uint64_t>(1, scan_block_size / space.record_length);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(per_read * space.record_length));
  for (std::uint64_t slot = 0; slot < space.slot_count; slot += per_read) {
    const std::uint64_t count = std::min(per_read, space.slot_count - slot);
    if (!read(space.offset_of(slot), block.data(), static_cast<std::size_t>(count * space.record_length))) {
      scan.unreadable = true;
      scan.unreadable_at = space.offset_of(slot);
      return scan;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool is_released = slot_is_released(block.data() + i * space.record_length);
      scan.released.push_back(is_released ? 1 : 0);
      if (is_released)
        ++scan.released_count;
      else
        scan.active.push_back(static_cast<RecordOffset>(space.offset_of(slot + i)));
    }
  }
  return scan;
}

PastUsedEnd scan_past_used_end(const SlotSpace& space, std::uint64_t to, const SlotBytesReader& read) {
  PastUsedEnd past;
  const std::uint64_t from = space.end();
  if (to <= from || space.record_length == 0) return past;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(scan_block_size));
  for (std::uint64_t at = from; at < to; at += block.size()) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at));
    if (!read(at, block.data(), count)) {
      past.unreadable = true;
      past.unreadable_at = at;
      return past;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (block[i] == prefill_byte) continue;
      past.other_bytes = true;
      const std::uint64_t offset = at + i;
      // Only a whole slot's first byte can look active. With slots from 200, 100 bytes each, the
      // used ones ending at 500 and to at 650, a stray byte at 500 is listed, while one at 600
      // only sets other_bytes.
      if ((offset - space.first_slot) % space.record_length == 0 && offset + space.record_length <= to)
        past.looking_active.push_back({static_cast<RecordOffset>(offset), block[i]});
    }
  }
  return past;
}

RecordSpaceFindings examine_record_space(const FileHeader& header, std::uint64_t file_length,
                                         const SlotBytesReader& read) {
  RecordSpaceFindings found;
  found.measure = measure_slot_space(header, file_length);
  found.scan = scan_slots(found.measure.space, read);
  found.scanned = found.measure.space;
  // Cut to the slots actually read, so the walk's on_chain and the scan's marks have equal length.
  // A link into the unread part is then reported as past_last_slot.
  found.scanned.slot_count = found.scan.slots_read();
  found.count_disagrees = header.entry_count != found.scan.active.size();
  found.chain = walk_released_chain(found.scanned, header.deleted_chain_head, read, &found.scan.released);
  // After a fault the rest of the chain is unknown, so off_chain stays empty rather than listing
  // slots that merely lie behind the break.
  if (found.chain.fault == LinkFault::none)
    for (std::uint64_t slot = 0; slot < found.scanned.slot_count; ++slot)
      if (found.scan.released[static_cast<std::size_t>(slot)] != 0 && !found.chain.on_chain[static_cast<std::size_t>(slot)])
        found.off_chain.push_back(static_cast<RecordOffset>(found.scanned.offset_of(slot)));
  return found;
}
