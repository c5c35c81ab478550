// The two flag rules. Flags are single bytes holding 'Y' or 'N'; older
// programs stored 0 and 1, which both rules translate first.
#pragma once

#include <cstdint>

// Inventory flags default to 'N': only 'Y' and 1 give 'Y'.
void apply_inventory_flag_rule(std::uint8_t& flag);

// Customer and Vendor flags default to 'Y': only 'N' and 0 give 'N'.
void apply_customer_vendor_flag_rule(std::uint8_t& flag);
