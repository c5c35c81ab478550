/*
 * Holds one buffer per record type for the whole run; repeated calls for a type return the same
 * address, so a new read replaces the previous record's bytes.
 */
#include "tools/common/record_buffers.h"

#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"

namespace {

InventoryRecord inventory_buffer;
CustomerRecord customer_buffer;
VendorRecord vendor_buffer;
OperatorRecord operator_buffer;

}  // namespace

std::uint8_t* record_buffer(RecordType type) {
  switch (type) {
    case RecordType::Inventory: return inventory_buffer.bytes;
    case RecordType::Customer: return customer_buffer.bytes;
    case RecordType::Vendor: return vendor_buffer.bytes;
    case RecordType::Operator: return operator_buffer.bytes;
  }
  // Reached only by a value outside the four cases.
  return nullptr;
}
