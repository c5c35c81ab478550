#include "file/record_space.h"

// Computed in 16-bit unsigned arithmetic, as every program that shares the
// files computes it; record lengths above 65408 wrap to 0 and are refused at
// open. A record length of 0 has no slots at all.
std::uint16_t first_record_position(std::uint16_t record_length) {
  if (record_length == 0) return 0;
  const std::uint16_t rounded = static_cast<std::uint16_t>(record_length + 127);
  return static_cast<std::uint16_t>((rounded / record_length) * record_length);
}
