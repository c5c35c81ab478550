/*
 * Examines the record space of one data file and reports what does not agree, without changing the
 * file. The header is judged first, and one that cannot be used ends the check with an unusable
 * SlotMap. Otherwise a single examination of the slots supplies the findings on the used end, the
 * entry count and the released-slot chain, and also fills the map that the key check later uses to
 * tell records from released slots. The bytes past the used end are scanned last, starting where
 * the slots stop.
 */
#include "tools/tvdb/check/check_data_space.h"

#include <algorithm>

#include "file/slot_format.h"
#include "file/slot_walk.h"
#include "isam/isam_examine.h"
#include "tools/tvdb/repair/loss_list.h"
#include "tools/tvdb/repair/record_space_repair.h"

namespace {

std::string offset_place(std::uint64_t offset) { return "offset " + std::to_string(offset); }

// The returned reader holds a reference to the file, so it must not be used after the RawFile is
// gone.
SlotBytesReader plain_reads(const RawFile& file) {
  return [&file](std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    return file.read(position, buffer, count);
  };
}

// Why a chain link cannot be followed, in check's words.
std::string link_problem(LinkFault fault) {
  switch (fault) {
    case LinkFault::before_first_slot: return "before the first slot";
    case LinkFault::past_last_slot: return "beyond the last slot in use";
    case LinkFault::off_slot_boundary: return "not on a slot boundary";
    case LinkFault::active_record: return "an active record, not a released slot";
    // Meeting a slot twice and following more links than there are slots are both signs of a loop,
    // so they share one text.
    case LinkFault::already_on_chain:
    case LinkFault::longer_than_slots: return "a slot already on the chain (the chain loops)";
    case LinkFault::none:
    case LinkFault::unreadable: break;
  }
  return {};
}

// What the header's used end makes of the slots.
void report_used_end(const std::string& name, const RawFile& file, const FileHeader& header,
                     const SlotSpaceMeasure& measure, CheckReport& report) {
  // With the used end before the first slot there is no slot space to measure it against, so the
  // two tests below are skipped. Those two are independent and may both report.
  if (measure.used_end_before_first_slot) {
    report.add(name, "header", "last used byte " + std::to_string(header.last_used_byte) +
                                   " lies before the first slot at " + std::to_string(measure.space.first_slot));
    return;
  }
  if (measure.used_end_off_boundary)
    report.add(name, "header", "last used byte " + std::to_string(header.last_used_byte) + " does not end a slot");
  if (measure.used_end_past_file)
    report.add(name, "header", "last used byte " + std::to_string(header.last_used_byte) +
                                   " lies past the end of the file (" + std::to_string(file.length()) + " bytes)");
}

// The chain: every link a released slot of the used space, none twice, and
// every released slot on it.
void report_chain(const std::string& name, const RecordSpaceFindings& found, CheckReport& report) {
  const ChainWalk& chain = found.chain;
  // An unreadable slot is reported at its own offset, while the other faults are reported at the
  // place that holds the bad link.
  if (chain.fault == LinkFault::unreadable) {
    report.add(name, offset_place(chain.link), "released slot cannot be read");
    return;
  }
  if (chain.fault != LinkFault::none) {
    // A holder of 0 means that the bad link is the chain head in the header and not a link inside
    // a slot.
    const bool at_head = chain.holder == 0;
    std::string what = (at_head ? "released-slot chain head " : "released slot links to ") +
                       std::to_string(chain.link) + ", " + link_problem(chain.fault);
    // Released slots that the walk did not reach before the fault: with 5 released slots and a
    // chain that breaks after 2, the message says that 3 are not on the chain. They are only
    // counted here, because one broken link can cut off many slots.
    const std::uint64_t unreachable = found.scan.released_count - chain.length;
    if (unreachable != 0)
      what += "; " + std::to_string(unreachable) + " released slot" + (unreachable == 1 ? " is" : "s are") +
              " not on the chain";
    report.add(name, at_head ? std::string("header") : offset_place(chain.holder), what);
    return;
  }
  // The walk ended without a fault, so each released slot it missed is named by its own offset.
  for (const RecordOffset slot : found.off_chain)
    report.add(name, offset_place(slot), "released slot is not on the released-slot chain");
}

// Between the used end and the physical end the file holds what the file
// layer pre-filled: 0xFF, so that slots not yet handed out read as released.
// A slot there that looks active is a record only if the old index proves it;
// each one is named, as is the physical end when it cannot be the file's.
void check_past_used_end(const std::string& name, const RawFile& file, const FileHeader& header,
                         const SlotSpace& space, FileNumber file_number, CheckReport& report) {
  // The scan goes no further than offset 0x7FFFFFFF, the largest a signed 32-bit number can hold,
  // even when the file is longer.
  const std::uint64_t length = std::min<std::uint64_t>(file.length(), std::uint64_t{0x7FFFFFFF} + 1);
  const std::uint64_t used_end = space.end();
  // The header stores the offset of the last byte, so one is added to get an end: 4095 becomes
  // 4096. Widening to 64 bits before adding keeps the largest stored value from wrapping to 0.
  const std::uint64_t physical = std::uint64_t{header.physical_end} + 1;
  const bool physical_kept = physical >= used_end && physical <= length;
  if (physical > length)
    report.add(name, "header", "physical end " + std::to_string(header.physical_end) +
                                   " lies past the end of the file (" + std::to_string(file.length()) + " bytes)");
  else if (header.last_used_byte >= 0 && physical < static_cast<std::uint64_t>(header.last_used_byte) + 1)
    report.add(name, "header", "physical end " + std::to_string(header.physical_end) + " lies before the last used byte " +
                                   std::to_string(header.last_used_byte));
  // A physical end outside the range from the used end to the file's length cannot bound the scan,
  // so the length takes its place: with a used end of 1000, a physical end of 1500 and 1200 bytes
  // in the file, bytes 1000 to 1199 are scanned.
  const std::uint64_t end = physical_kept ? physical : length;
  const PastUsedEnd past = scan_past_used_end(space, end, plain_reads(file));
  for (const SlotFront& slot : past.looking_active)
    report.add(name, offset_place(slot.offset),
               "slot past the used end looks active (first byte " + std::to_string(slot.first_byte) +
                   "); tvdb repair takes it in only if the old index holds its key at this offset, and otherwise "
                   "copies it to " + unproven_file_name(file_number) + " and releases it");
  // Slots that were found before the read failed have already been named above; the remark about
  // other bytes is left out because the scan is incomplete.
  if (past.unreadable) {
    report.add(name, offset_place(past.unreadable_at), "the bytes past the used end cannot be read");
    return;
  }
  if (past.other_bytes)
    report.add(name, "header", "bytes between the used end " + std::to_string(used_end) + " and the physical end " +
                                   std::to_string(end - 1) + " are not all 0xFF, as the file layer leaves them");
}

}  // namespace

long SlotMap::slot_of(RecordOffset offset) const {
  // An unusable map still has a record length of 0, so no slot arithmetic may be done with it.
  if (!usable) return -1;
  return static_cast<long>(SlotSpace{record_length, first_slot, slot_count}.slot_of(offset));
}

SlotMap check_data_space(const std::string& name, const RawFile& file, CheckReport& report,
                         FileNumber file_number, std::uint16_t node_length_limit) {
  // Each early return below hands back this map with usable still false, which keeps
  // check_data_file_keys from comparing entries with records.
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
  if (inspect_data_geometry(header) != 0) {
    report.add(name, "header", "record length " + std::to_string(header.record_length) + " cannot be used");
    return map;
  }
  // These fields are reported without ending the check, because the slots can be examined even
  // when the set could not open the file.
  for (const std::string& field : unused_fields_in_the_way(header, node_length_limit))
    report.add(name, "header", field + " is not a data file's; the set cannot open the file");
  // Usable vouches for the geometry only: slots that turn out to be unreadable are reported below,
  // and the map stays usable.
  map.usable = true;
  const RecordSpaceFindings found = examine_record_space(header, file.length(), plain_reads(file));
  report_used_end(name, file, header, found.measure, report);
  if (found.scan.unreadable)
    report.add(name, offset_place(found.scan.unreadable_at), "record slots cannot be read");
  // The geometry comes from the space that was really scanned and not straight from the header, so
  // that slot numbers from slot_of match the positions in the released flags.
  map.record_length = found.scanned.record_length;
  map.first_slot = static_cast<std::uint32_t>(found.scanned.first_slot);
  map.slot_count = static_cast<std::uint32_t>(found.scanned.slot_count);
  map.released = found.scan.released;
  map.active = found.scan.active;
  if (found.count_disagrees)
    report.add(name, "header", "entry count is " + std::to_string(header.entry_count) + ", but " +
                                   std::to_string(map.active.size()) + " slots hold active records");
  report_chain(name, found, report);
  check_past_used_end(name, file, header, found.scanned, file_number, report);
  return map;
}
