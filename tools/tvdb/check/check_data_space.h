// The record space of one data file, read with plain reads: the header's
// geometry, which slots hold active records and which are released, the
// released-slot chain, and entry_count against the active slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/tvdb/check/check_report.h"
#include "tools/tvdb/set/raw_file.h"

struct SlotMap {
  bool usable = false;  // the header could be read and its geometry used
  std::uint16_t record_length = 0;
  std::uint32_t first_slot = 0;
  std::uint32_t slot_count = 0;          // whole slots up to last_used_byte, inside the file
  std::vector<std::uint8_t> released;    // per slot: 1 when its first byte is 0xFF
  std::vector<RecordOffset> active;      // offsets of the active records, ascending

  // The slot number of a record offset, or -1 when the offset is no slot start
  // inside the used space.
  long slot_of(RecordOffset offset) const;
  RecordOffset offset_of(std::uint32_t slot) const {
    return first_slot + slot * static_cast<RecordOffset>(record_length);
  }
};

// Walks every slot and the chain through the file layer's walker, by which
// the library and tvdb repair judge slots and links too; reports to `report`
// under the file's name everything that tvdb repair would change in the
// record space: the header's fields, the count, the chain, the used and
// physical ends against the file's length, slots past the used end that look
// active (each by offset), and bytes between the used and the physical end
// that are not 0xFF.
// `file_number` names the lists the repair would write; `node_length_limit`
// is the node buffers' size (a data file's node length above it keeps the
// set from opening it).
SlotMap check_data_space(const std::string& name, const RawFile& file, CheckReport& report,
                         FileNumber file_number = 0, std::uint16_t node_length_limit = 0xFFFF);
