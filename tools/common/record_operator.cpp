/*
 * Applies the Operator rules to a record in place: number, name, then the 105 amounts. The
 * OperatorRecord overload forwards its bytes.
 */
#include "tools/common/record_operator.h"

#include "tools/common/field_code.h"

void apply_operator_rules(std::uint8_t* record) {
  using R = OperatorRecord;
  check_code_field(true, record + R::operator_number.offset, R::operator_number.width, true);
  check_code_field(false, record + R::name.offset, R::name.width, true);
  zero_invalid_amounts(record, operator_amounts);
}

void apply_operator_rules(OperatorRecord& record) { apply_operator_rules(record.bytes); }
