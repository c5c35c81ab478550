// The Customer record (data file 5): its 1798-byte buffer, the positions of
// every field the maintenance utilities test or mend, its amount list and its
// rule set.
#pragma once

#include <array>
#include <cstdint>

#include "tools/common/record_layout.h"

struct CustomerRecord : RecordBuffer<1798> {
  static constexpr TextField customer_number{0, 6};  // the key, digits
  static constexpr TextField name{7, 20};            // text
  static constexpr std::uint16_t amount_1 = 322;
  static constexpr std::array<std::uint16_t, 4> flags{332, 333, 334, 335};
  static constexpr std::uint16_t amount_2 = 336;
  static constexpr std::uint16_t amount_3 = 366;
  static constexpr std::uint16_t group_table = 446;  // 26 AmountGroups, to the end
};

// The three customer amounts, then the four amounts of each group: 107.
inline constexpr auto customer_amounts = amount_list_with_groups(
    std::array<std::uint16_t, 3>{CustomerRecord::amount_1, CustomerRecord::amount_2,
                                 CustomerRecord::amount_3},
    CustomerRecord::group_table);

void apply_customer_rules(CustomerRecord& record);
void apply_customer_rules(std::uint8_t* record);
