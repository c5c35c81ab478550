// Amounts of the application records: the little-endian binary64 encoding in
// which they are stored, the validity rule, and the walk over an amount list
// that zeroes every invalid amount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t amount_width = 8;

// Reads and writes one stored amount at `bytes` (8 bytes, least significant
// byte first), whatever the host's byte order.
double decode_amount(const std::uint8_t* bytes);
void encode_amount(std::uint8_t* bytes, double value);

// 1 when the amount is a NaN, beyond +-1e11, or non-zero and strictly between
// -0.005 and 0.005 (a value no till produces, so the bytes are damaged); else 0.
int amount_is_invalid(double amount);

struct AmountScan {
  std::uint16_t invalid_count = 0;
  // Place (1-based) in the list of the last invalid amount, 0 when none.
  std::uint16_t last_invalid_place = 0;
};

// Whether any amount at `positions` of `record` is invalid: the quick test
// that nearly every record of a sound file passes, two amounts at a time
// where the processor has the instructions for it.
bool any_invalid_amount(const std::uint8_t* record, std::span<const std::uint16_t> positions);

// Tests the amounts at `positions` of `record`, in list order, and replaces
// each invalid one with positive zero.
AmountScan zero_invalid_amounts(std::uint8_t* record,
                                std::span<const std::uint16_t> positions);
