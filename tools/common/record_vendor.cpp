/*
 * Applies the Vendor rules to a record in place: number, name, the flag byte at 296, then both
 * amounts. The VendorRecord overload forwards its bytes.
 */
#include "tools/common/record_vendor.h"

#include "tools/common/field_code.h"
#include "tools/common/field_flag.h"

void apply_vendor_rules(std::uint8_t* record) {
  using R = VendorRecord;
  check_code_field(true, record + R::vendor_number.offset, R::vendor_number.width, true);
  check_code_field(false, record + R::name.offset, R::name.width, true);
  apply_customer_vendor_flag_rule(record[R::flag]);
  zero_invalid_amounts(record, vendor_amounts);
}

void apply_vendor_rules(VendorRecord& record) { apply_vendor_rules(record.bytes); }
