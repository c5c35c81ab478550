// The date rule: a 9-byte "MM?DD?YY" field followed by NUL is kept, left
// empty, or cleared to nine NUL bytes when it cannot be a date.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t date_width = 9;

// Leaves an empty date (NUL first byte) alone; clears a date with a "00"
// month, day or year, or with characters a date cannot hold. The separators
// are not looked at, and months 13-19 or days 32-39 pass.
void check_date_field(std::uint8_t* date);
