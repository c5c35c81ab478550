// The Vendor record (data file 12): its 616-byte buffer (the file's records
// are at least 332 bytes long), the positions of every field the maintenance
// utilities test or mend, its amount list and its rule set.
#pragma once

#include <array>
#include <cstdint>

#include "tools/common/record_layout.h"

struct VendorRecord : RecordBuffer<616> {
  static constexpr std::size_t minimum_length = 332;
  static constexpr TextField vendor_number{0, 4};  // the key, digits
  static constexpr TextField name{5, 25};          // text
  static constexpr std::uint16_t flag = 296;
  static constexpr std::uint16_t amount_1 = 316;
  static constexpr std::uint16_t amount_2 = 324;
};

inline constexpr std::array<std::uint16_t, 2> vendor_amounts{VendorRecord::amount_1,
                                                             VendorRecord::amount_2};

void apply_vendor_rules(VendorRecord& record);
void apply_vendor_rules(std::uint8_t* record);
