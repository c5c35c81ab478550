// The Operator record (data file 8): its 1962-byte buffer, the positions of
// every field the maintenance utilities test or mend, its amount list and its
// rule set.
#pragma once

#include <array>
#include <cstdint>

#include "tools/common/record_layout.h"

struct OperatorRecord : RecordBuffer<1962> {
  static constexpr TextField operator_number{0, 2};  // the key, digits
  static constexpr TextField name{3, 20};            // text
  static constexpr std::uint16_t amount_1 = 178;
  static constexpr std::uint16_t group_table = 610;  // 26 AmountGroups, to the end
};

// The operator amount, then the four amounts of each group: 105.
inline constexpr auto operator_amounts = amount_list_with_groups(
    std::array<std::uint16_t, 1>{OperatorRecord::amount_1}, OperatorRecord::group_table);

void apply_operator_rules(OperatorRecord& record);
void apply_operator_rules(std::uint8_t* record);
