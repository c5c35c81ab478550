// Building blocks shared by the four application record layouts: the byte
// buffer a record lives in, text-field positions, the 52-byte AmountGroup of
// the Customer and Operator tables, and helpers that build amount lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tools/common/field_amount.h"

// A fixed-width key, digit or text field; a NUL byte follows it at
// offset + width, so it occupies width + 1 bytes.
struct TextField {
  std::uint16_t offset;
  std::uint16_t width;
  constexpr std::uint16_t terminator() const {
    return static_cast<std::uint16_t>(offset + width);
  }
};

// A record is only its bytes, exactly as the data file holds them; fields are
// reached by position so that nothing depends on the host's struct layout or
// byte order.
template <std::size_t N>
struct RecordBuffer {
  static constexpr std::size_t size = N;
  std::uint8_t bytes[N];

  std::uint8_t* at(std::uint16_t position) { return bytes + position; }
  const std::uint8_t* at(std::uint16_t position) const { return bytes + position; }
  std::uint8_t* at(TextField field) { return bytes + field.offset; }
  const std::uint8_t* at(TextField field) const { return bytes + field.offset; }

  double amount(std::uint16_t position) const { return decode_amount(bytes + position); }
};

// One entry of the 26-entry amount tables at the end of the Customer and
// Operator records: 20 bytes not used here, then four amounts.
struct AmountGroup : RecordBuffer<52> {
  static constexpr std::array<std::uint16_t, 4> amounts{20, 28, 36, 44};
};

inline constexpr std::size_t amount_group_count = 26;

// The amount list of a record that has `head` amounts and then a table of
// amount groups at `table`: the head in order, then each group's four amounts.
template <std::size_t Head>
constexpr auto amount_list_with_groups(const std::array<std::uint16_t, Head>& head,
                                       std::uint16_t table) {
  std::array<std::uint16_t, Head + amount_group_count * AmountGroup::amounts.size()> list{};
  std::size_t n = 0;
  for (std::uint16_t position : head) list[n++] = position;
  for (std::size_t e = 0; e < amount_group_count; ++e)
    for (std::uint16_t offset : AmountGroup::amounts)
      list[n++] = static_cast<std::uint16_t>(table + AmountGroup::size * e + offset);
  return list;
}
