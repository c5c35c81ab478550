#include "tools/common/field_amount.h"

#include <bit>
#include <cmath>

double decode_amount(const std::uint8_t* bytes) {
  std::uint64_t bits = 0;
  for (std::size_t i = amount_width; i-- > 0;) bits = (bits << 8) | bytes[i];
  return std::bit_cast<double>(bits);
}

void encode_amount(std::uint8_t* bytes, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < amount_width; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
}

int amount_is_invalid(double amount) {
  constexpr double limit = 1e11;
  constexpr double smallest = 0.005;
  if (std::isnan(amount)) return 1;
  if (amount > limit || amount < -limit) return 1;
  if (amount != 0.0 && amount > -smallest && amount < smallest) return 1;
  return 0;
}

AmountScan zero_invalid_amounts(std::uint8_t* record,
                                std::span<const std::uint16_t> positions) {
  AmountScan scan;
  for (std::size_t place = 0; place < positions.size(); ++place) {
    std::uint8_t* amount = record + positions[place];
    if (!amount_is_invalid(decode_amount(amount))) continue;
    ++scan.invalid_count;
    scan.last_invalid_place = static_cast<std::uint16_t>(place + 1);
    encode_amount(amount, 0.0);
  }
  return scan;
}
