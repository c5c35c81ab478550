/*
 * Lets a caller that knows the record type only at run time reach the constants and rules of the
 * four record layouts. A constant table holds one RecordKind per type, whose spans point into the
 * terminator and amount arrays without copying them. terminate_text_fields works from that table,
 * while apply_record_rules switches to the type's own rule function.
 */
#include "tools/common/record_kind.h"

#include <array>

#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"

namespace {

// A terminator lies at offset + width: 0 + 6, 33 + 20 and 95 + 10 give positions 6, 53 and 105.
constexpr std::array<std::uint16_t, 3> inventory_terminators{
    InventoryRecord::item_number.terminator(), InventoryRecord::long_code.terminator(),
    InventoryRecord::short_code.terminator()};
constexpr std::array<std::uint16_t, 2> customer_terminators{
    CustomerRecord::customer_number.terminator(), CustomerRecord::name.terminator()};
constexpr std::array<std::uint16_t, 2> vendor_terminators{
    VendorRecord::vendor_number.terminator(), VendorRecord::name.terminator()};
constexpr std::array<std::uint16_t, 2> operator_terminators{
    OperatorRecord::operator_number.terminator(), OperatorRecord::name.terminator()};

// Stops the build when a list outgrows the array that callers may size by max_terminator_count.
static_assert(inventory_terminators.size() <= max_terminator_count &&
              customer_terminators.size() <= max_terminator_count &&
              vendor_terminators.size() <= max_terminator_count &&
              operator_terminators.size() <= max_terminator_count);

// Indexed by RecordType.
constexpr std::array<RecordKind, 4> kinds{{
    {RecordType::Inventory, InventoryRecord::size, InventoryRecord::item_number,
     inventory_terminators, inventory_amounts, any_invalid_amount_in<inventory_amounts>},
    {RecordType::Customer, CustomerRecord::size, CustomerRecord::customer_number,
     customer_terminators, customer_amounts, any_invalid_amount_in<customer_amounts>},
    {RecordType::Vendor, VendorRecord::size, VendorRecord::vendor_number,
     vendor_terminators, vendor_amounts, any_invalid_amount_in<vendor_amounts>},
    {RecordType::Operator, OperatorRecord::size, OperatorRecord::operator_number,
     operator_terminators, operator_amounts, any_invalid_amount_in<operator_amounts>},
}};

}  // namespace

// The enum value is the index itself, so the rows of the table must stay in enum order and `type`
// must be one of the four enumerators.
const RecordKind& record_kind(RecordType type) {
  return kinds[static_cast<std::size_t>(type)];
}

void apply_record_rules(RecordType type, std::uint8_t* record) {
  switch (type) {
    case RecordType::Inventory: apply_inventory_rules(record); break;
    case RecordType::Customer: apply_customer_rules(record); break;
    case RecordType::Vendor: apply_vendor_rules(record); break;
    case RecordType::Operator: apply_operator_rules(record); break;
  }
}

// For a Vendor this clears bytes 4 and 30; what stood there is lost unless the caller has kept it.
void terminate_text_fields(RecordType type, std::uint8_t* record) {
  for (std::uint16_t position : record_kind(type).terminators) record[position] = 0;
}
