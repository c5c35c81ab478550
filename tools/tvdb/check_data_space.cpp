/*
 * Reads a data file with plain reads and builds the SlotMap that the key checks later use to place
 * record offsets. The header is tested first, since slot positions are computed from its record
 * length; then the first byte of each slot sorts it into released or active, the released-slot
 * chain is walked against that result, and last the bytes past the used end are scanned. Damage
 * goes to the report as findings, and a header that gives no slot layout ends the check early with
 * a map that is not usable.
 */
#include "tools/tvdb/check_data_space.h"

#include <algorithm>

#include "file/slot_format.h"
#include "isam/isam_examine.h"
#include "tools/tvdb/loss_list.h"
#include "tools/tvdb/record_space_repair.h"

namespace {

std::string offset_place(std::uint64_t offset) { return "offset " + std::to_string(offset); }

// Why a chain link cannot be followed, or empty when it can.
std::string link_problem(const SlotMap& map, RecordOffset link, const std::vector<bool>& visited) {
  // The order of the tests matters: this one keeps the subtractions below from wrapping, and the
  // next two make sure that slot is a valid index into released and visited.
  if (link < map.first_slot) return "before the first slot";
  // Were first_slot 100, record_length 50 and slot_count 4, the end would be 300: link 250 is slot
  // 3, 260 is off a boundary and 300 is beyond.
  const std::uint64_t end = map.first_slot + static_cast<std::uint64_t>(map.slot_count) * map.record_length;
  if (link >= end) return "beyond the last slot in use";
  if ((link - map.first_slot) % map.record_length != 0) return "not on a slot boundary";
  const auto slot = static_cast<std::uint32_t>((link - map.first_slot) / map.record_length);
  if (!map.released[slot]) return "an active record, not a released slot";
  if (visited[slot]) return "a slot already on the chain (the chain loops)";
  return {};
}

// Between the used end and the physical end the file holds what the file
// layer pre-filled: 0xFF, so that slots not yet handed out read as released.
// A slot there that looks active is a record only if the old index proves it;
// each one is named, as is the physical end when it cannot be the file's.
void check_past_used_end(const std::string& name, const RawFile& file, const FileHeader& header, const SlotMap& map,
                         FileNumber file_number, CheckReport& report) {
  // The length is capped at 2^31 bytes, so the scan goes no further than offset 0x7FFFFFFF.
  const std::uint64_t length = std::min<std::uint64_t>(file.length(), std::uint64_t{0x7FFFFFFF} + 1);
  const std::uint64_t used_end = map.offset_of(map.slot_count);
  const std::uint64_t physical = std::uint64_t{header.physical_end} + 1;
  const bool physical_kept = physical >= used_end && physical <= length;
  if (physical > length)
    report.add(name, "header", "physical end " + std::to_string(header.physical_end) +
                                   " lies past the end of the file (" + std::to_string(file.length()) + " bytes)");
  else if (header.last_used_byte >= 0 && physical < static_cast<std::uint64_t>(header.last_used_byte) + 1)
    report.add(name, "header", "physical end " + std::to_string(header.physical_end) + " lies before the last used byte " +
                                   std::to_string(header.last_used_byte));
  // A physical end outside the range from used end to file length is not relied on; the scan then
  // runs to the capped file length, so that a damaged header does not hide slots.
  const std::uint64_t end = physical_kept ? physical : length;
  if (end <= used_end) return;
  std::vector<std::uint8_t> block(1u << 20);
  bool other_bytes = false;
  for (std::uint64_t at = used_end; at < end; at += block.size()) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
    if (!file.read(at, block.data(), count)) {
      report.add(name, offset_place(at), "the bytes past the used end cannot be read");
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (block[i] == released_mark) continue;
      other_bytes = true;
      const std::uint64_t offset = at + i;
      // Only the first byte of a slot tells active from released, and only a slot that fits whole
      // before the end is named. Other bytes that are not 0xFF just set other_bytes, for the
      // single finding after the loop.
      if ((offset - map.first_slot) % map.record_length == 0 && offset + map.record_length <= end)
        report.add(name, offset_place(offset),
                   "slot past the used end looks active (first byte " + std::to_string(block[i]) +
                       "); tvdb repair takes it in only if the old index holds its key at this offset, and otherwise "
                       "copies it to " + unproven_file_name(file_number) + " and releases it");
    }
  }
  if (other_bytes)
    report.add(name, "header", "bytes between the used end " + std::to_string(used_end) + " and the physical end " +
                                   std::to_string(end - 1) + " are not all 0xFF, as the file layer leaves them");
}

}  // namespace

// Returns -1 for whatever is not the start of a counted slot. Testing usable first also keeps a
// record length of 0, as in a map never filled in, out of the remainder below.
long SlotMap::slot_of(RecordOffset offset) const {
  if (!usable || offset < first_slot) return -1;
  const std::uint64_t relative = offset - first_slot;
  if (relative % record_length != 0) return -1;
  const std::uint64_t slot = relative / record_length;
  return slot < slot_count ? static_cast<long>(slot) : -1;
}

SlotMap check_data_space(const std::string& name, const RawFile& file, CheckReport& report,
                         FileNumber file_number, std::uint16_t node_length_limit) {
  SlotMap map;
  FileHeader header;
  if (!file.read_header(0, header)) {
    report.add(name, "header", "cannot be read");
    return map;
  }
  if (header.format_word != expected_format) {
    report.add(name, "header", "damaged: it does not begin as a file of this database does (its format word is " +
                                   std::to_string(header.format_word) + ", where every file has 97)");
    return map;
  }
  if (header.file_type != file_type_data) {
    report.add(name, "header", "file type is " + std::to_string(header.file_type) + ", not a data file");
    return map;
  }
  // This must pass before record_length is used, as every slot position below is a multiple of it
  // or a division by it.
  if (inspect_data_geometry(header) != 0) {
    report.add(name, "header", "record length " + std::to_string(header.record_length) + " cannot be used");
    return map;
  }
  // These fields stop the set from opening the file but not the plain reads here, so the check
  // goes on.
  for (const std::string& field : unused_fields_in_the_way(header, node_length_limit))
    report.add(name, "header", field + " is not a data file's; the set cannot open the file");
  map.usable = true;
  map.record_length = header.record_length;
  map.first_slot = inspect_first_slot(header.record_length);

  // Whole slots up to last_used_byte that the file really holds.
  const std::int64_t used_end = static_cast<std::int64_t>(header.last_used_byte) + 1;
  std::uint64_t slots = 0;
  if (used_end < static_cast<std::int64_t>(map.first_slot)) {
    report.add(name, "header", "last used byte " + std::to_string(header.last_used_byte) +
                                   " lies before the first slot at " + std::to_string(map.first_slot));
  } else {
    // Only whole slots count: 130 used bytes with a record length of 50 give 2 slots, and the 30
    // bytes left over give a finding.
    const std::uint64_t used = static_cast<std::uint64_t>(used_end) - map.first_slot;
    slots = used / map.record_length;
    if (used % map.record_length != 0)
      report.add(name, "header", "last used byte " + std::to_string(header.last_used_byte) +
                                     " does not end a slot");
    if (static_cast<std::uint64_t>(used_end) > file.length()) {
      report.add(name, "header", "last used byte " + std::to_string(header.last_used_byte) +
                                     " lies past the end of the file (" + std::to_string(file.length()) +
                                     " bytes)");
      // The file is shorter than its header says, so the count falls back to the whole slots it
      // holds, and the reads below stay inside it.
      slots = file.length() > map.first_slot ? (file.length() - map.first_slot) / map.record_length : 0;
    }
  }
  map.slot_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(slots, 0xFFFFFFFFu));
  map.released.assign(map.slot_count, 0);

  // The first byte of every slot, read a block of slots at a time.
  const std::uint32_t per_read = std::max<std::uint32_t>(1, (1u << 20) / map.record_length);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(per_read) * map.record_length);
  std::uint32_t released_count = 0;
  for (std::uint32_t slot = 0; slot < map.slot_count; slot += per_read) {
    const std::uint32_t count = std::min(per_read, map.slot_count - slot);
    if (!file.read(map.offset_of(slot), block.data(), static_cast<std::size_t>(count) * map.record_length)) {
      report.add(name, offset_place(map.offset_of(slot)), "record slots cannot be read");
      // The map is cut back to the slots already read, so that slot_count, released and active
      // still describe the same slots.
      map.slot_count = slot;
      map.released.resize(slot);
      break;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (block[static_cast<std::size_t>(i) * map.record_length] == released_mark) {
        map.released[slot + i] = 1;
        ++released_count;
      } else {
        // Slots are visited in file order, so active holds its offsets in ascending order.
        map.active.push_back(map.offset_of(slot + i));
      }
    }
  }

  if (header.entry_count != map.active.size())
    report.add(name, "header", "entry count is " + std::to_string(header.entry_count) + ", but " +
                                   std::to_string(map.active.size()) + " slots hold active records");

  // The chain: every link a released slot of the used space, none twice.
  std::vector<bool> visited(map.slot_count, false);
  // The place the current link was read from; a bad link is reported there, since that is where
  // the wrong value stands.
  std::string holder = "header";
  RecordOffset link = header.deleted_chain_head;
  std::uint32_t on_chain = 0;
  bool broken = false;
  // A link of 0 ends the chain. Each pass marks a new slot and link_problem refuses a visited one,
  // so even a looping chain ends after at most slot_count passes.
  while (link != 0) {
    const std::string problem = link_problem(map, link, visited);
    if (!problem.empty()) {
      std::string what = (holder == "header" ? "released-slot chain head " : "released slot links to ") +
                         std::to_string(link) + ", " + problem;
      // Cannot wrap, because on_chain counts distinct released slots: with 5 released and 3
      // reached, 2 are told as not on the chain.
      const std::uint32_t unreachable = released_count - on_chain;
      if (unreachable != 0)
        what += "; " + std::to_string(unreachable) + " released slot" + (unreachable == 1 ? " is" : "s are") +
                " not on the chain";
      report.add(name, holder, what);
      broken = true;
      break;
    }
    const auto slot = static_cast<std::uint32_t>((link - map.first_slot) / map.record_length);
    visited[slot] = true;
    ++on_chain;
    std::uint8_t next[released_link_size];
    if (!file.read(static_cast<std::uint64_t>(link) + released_link_offset, next, sizeof next)) {
      report.add(name, offset_place(link), "released slot cannot be read");
      broken = true;
      break;
    }
    holder = offset_place(link);
    link = get_u32(next);
  }
  // After a broken walk the slots behind the break would all look unchained, so they are named one
  // by one only when the chain was followed to its end.
  if (!broken)
    for (std::uint32_t slot = 0; slot < map.slot_count; ++slot)
      if (map.released[slot] && !visited[slot])
        report.add(name, offset_place(map.offset_of(slot)), "released slot is not on the released-slot chain");
  check_past_used_end(name, file, header, map, file_number, report);
  return map;
}
