// The Inventory record (data file 1): its 512-byte buffer, the positions of
// every field the maintenance utilities test or mend, its amount list and its
// rule set.
#pragma once

#include <array>
#include <cstdint>

#include "tools/common/record_layout.h"

struct InventoryRecord : RecordBuffer<512> {
  static constexpr TextField item_number{0, 6};   // the key, digits
  static constexpr TextField long_code{33, 20};   // digits
  static constexpr TextField short_code{95, 10};  // text
  static constexpr std::array<std::uint16_t, 4> flags{121, 122, 123, 124};
  static constexpr std::uint16_t first_date = 278;
  static constexpr std::uint16_t second_date = 287;
};

// Amounts 1 to 35 in the order in which they are numbered to the operator.
inline constexpr std::array<std::uint16_t, 35> inventory_amounts = [] {
  std::array<std::uint16_t, 35> list{198, 206, 214, 222, 234, 242, 254, 262};
  for (std::size_t k = 8; k < list.size(); ++k)
    list[k] = static_cast<std::uint16_t>(296 + 8 * (k - 8));
  return list;
}();

void apply_inventory_rules(InventoryRecord& record);
void apply_inventory_rules(std::uint8_t* record);
