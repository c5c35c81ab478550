/*
 * Tells from the header alone whether an offset begins a slot; a zero record length fails before
 * the modulo.
 */
#include "file/slot_format.h"

#include "file/record_space.h"

bool names_a_slot(const FileHeader& header, RecordOffset offset) {
  const std::uint16_t length = header.record_length;
  return length != 0 && static_cast<std::int32_t>(offset) > 0 &&
         static_cast<std::int32_t>(offset) <= header.last_used_byte &&
         offset >= first_record_position(length) && offset % length == 0;
}
