/*
 * Mends a customer record in place, field by field; the verdicts and the amount scan are
 * discarded.
 */
#include "tools/common/record_customer.h"

#include "tools/common/field_code.h"
#include "tools/common/field_flag.h"

void apply_customer_rules(std::uint8_t* record) {
  using R = CustomerRecord;
  // The field's closing NUL lies at byte 6, just before the name at 7.
  check_code_field(true, record + R::customer_number.offset, R::customer_number.width, true);
  check_code_field(false, record + R::name.offset, R::name.width, true);
  for (std::uint16_t flag : R::flags) apply_customer_vendor_flag_rule(record[flag]);
  zero_invalid_amounts(record, customer_amounts);
}

void apply_customer_rules(CustomerRecord& record) { apply_customer_rules(record.bytes); }
