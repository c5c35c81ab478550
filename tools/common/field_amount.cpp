#include "tools/common/field_amount.h"

#include <bit>
#include <cstring>

namespace {

// One 8-byte load; the stored order is little-endian whatever the host's.
std::uint64_t load_amount_bits(const std::uint8_t* bytes) {
  std::uint64_t bits;
  std::memcpy(&bits, bytes, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (std::size_t i = 0; i < amount_width; ++i) swapped = (swapped << 8) | ((bits >> (8 * i)) & 0xFF);
    bits = swapped;
  }
  return bits;
}

constexpr std::uint64_t sign_bit = 0x8000000000000000ULL;

// The rule on the magnitude's bits: for binary64 without its sign bit the
// order of the bit patterns is the order of the magnitudes, with infinity
// above every finite value and every NaN above infinity. So "NaN or beyond
// 1e11" is one comparison, and "non-zero and below 0.005" another (a
// magnitude of 0 wraps to the largest value when 1 is taken off).
constexpr std::uint64_t limit_bits = std::bit_cast<std::uint64_t>(1e11);
constexpr std::uint64_t smallest_bits = std::bit_cast<std::uint64_t>(0.005);

bool invalid_bits(std::uint64_t bits) {
  const std::uint64_t magnitude = bits & ~sign_bit;
  return (magnitude > limit_bits) | (magnitude - 1 < smallest_bits - 1);
}

}  // namespace

double decode_amount(const std::uint8_t* bytes) { return std::bit_cast<double>(load_amount_bits(bytes)); }

void encode_amount(std::uint8_t* bytes, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < amount_width; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
}

int amount_is_invalid(double amount) { return invalid_bits(std::bit_cast<std::uint64_t>(amount)) ? 1 : 0; }

AmountScan zero_invalid_amounts(std::uint8_t* record,
                                std::span<const std::uint16_t> positions) {
  AmountScan scan;
  // Nearly every record of a sound file has no invalid amount: one pass
  // without branches says so, and only a record with one is looked at again.
  bool any = false;
  for (const std::uint16_t position : positions) any |= invalid_bits(load_amount_bits(record + position));
  if (!any) return scan;
  for (std::size_t place = 0; place < positions.size(); ++place) {
    std::uint8_t* amount = record + positions[place];
    if (!invalid_bits(load_amount_bits(amount))) continue;
    ++scan.invalid_count;
    scan.last_invalid_place = static_cast<std::uint16_t>(place + 1);
    encode_amount(amount, 0.0);
  }
  return scan;
}
