/*
 * Both rules settle 0 and 1 first; otherwise the customer default would turn a stored 0 into 'Y'.
 */
#include "tools/common/field_flag.h"

namespace {

void translate_binary(std::uint8_t& flag) {
  if (flag == 0) flag = 'N';
  else if (flag == 1) flag = 'Y';
}

}  // namespace

void apply_inventory_flag_rule(std::uint8_t& flag) {
  translate_binary(flag);
  if (flag != 'Y') flag = 'N';
}

void apply_customer_vendor_flag_rule(std::uint8_t& flag) {
  translate_binary(flag);
  if (flag != 'N') flag = 'Y';
}
