/*
 * Repairs an Inventory record in place: three code fields first, then the four flag bytes, the 35
 * amounts and the two dates. The InventoryRecord overload only hands its bytes to the pointer
 * version, which expects the full 512-byte buffer.
 */
#include "tools/common/record_inventory.h"

#include "tools/common/field_code.h"
#include "tools/common/field_date.h"
#include "tools/common/field_flag.h"

void apply_inventory_rules(std::uint8_t* record) {
  using R = InventoryRecord;
  check_code_field(true, record + R::item_number.offset, R::item_number.width, true);
  check_code_field(true, record + R::long_code.offset, R::long_code.width, true);
  check_code_field(false, record + R::short_code.offset, R::short_code.width, true);
  for (std::uint16_t flag : R::flags) apply_inventory_flag_rule(record[flag]);
  zero_invalid_amounts(record, inventory_amounts);
  check_date_field(record + R::first_date);
  check_date_field(record + R::second_date);
}

void apply_inventory_rules(InventoryRecord& record) { apply_inventory_rules(record.bytes); }
