/*
 * Generates made-up inventory records and writes each one twice, as a fixed-length raw image and
 * as a CSV line. For each index fields_of computes the values, and image_of lays them out in a
 * blank record. Both outputs are formatted from the same Fields, so the two files hold the same
 * items in the same order.
 */
#include "bench/inventory_records.h"

#include <cstdio>
#include <string>

#include "tools/common/record_inventory.h"
#include "tools/sampledb/record_fill.h"
#include "tools/sampledb/sample_database.h"

namespace {

constexpr TextField description{sample::inventory_description_position, sample::inventory_description_width};
constexpr std::uint64_t scatter = 611953;  // a prime above every count: i * scatter mod count is a permutation

struct Fields {
  long item;
  std::string description, upc, department, flags;
  double price, cost, on_hand;
  const char* sold;
  const char* received;
};

// The varying fields follow from the item number, so a rerun with the same count gives the same
// records. Item 123456 becomes PART 23456, code 12345000123456, HARDWARE (divisible by 3), price
// 34.56 + 0.99 = 35.55 and 456 on hand.
Fields fields_of(std::uint64_t i, std::uint64_t count) {
  Fields f;
  f.item = static_cast<long>((i * scatter) % count);
  f.description = "PART " + std::to_string(f.item % 100000);  // ten or so alike
  f.upc = std::to_string(12345000000000ULL + static_cast<unsigned long long>(f.item));
  f.department = f.item % 3 == 0 ? "HARDWARE" : "PAINT";
  f.flags = "YYYN";
  f.price = static_cast<double>(f.item % 10000) / 100 + 0.99;
  f.cost = f.price / 2;
  f.on_hand = static_cast<double>(f.item % 500);
  f.sold = "03/11/94";
  f.received = "02/21/94";
  return f;
}

RecordImage image_of(const Fields& f) {
  RecordImage record = blank_record(InventoryRecord::size);
  put_number(record, InventoryRecord::item_number, f.item);
  put_text(record, description, f.description);
  // Right-justified: spaces fill the field before the 14 digits, so the width must be at least 14.
  put_text(record, InventoryRecord::long_code, std::string(InventoryRecord::long_code.width - f.upc.size(), ' ') + f.upc);
  put_text(record, InventoryRecord::short_code, f.department);
  for (std::size_t k = 0; k < InventoryRecord::flags.size(); ++k)
    put_byte(record, InventoryRecord::flags[k], static_cast<std::uint8_t>(f.flags[k]));
  put_amount(record, inventory_amounts[0], f.price);
  put_amount(record, inventory_amounts[1], f.cost);
  put_amount(record, inventory_amounts[2], f.on_hand);
  put_date(record, InventoryRecord::first_date, f.sold);
  put_date(record, InventoryRecord::second_date, f.received);
  return record;
}

}  // namespace

bool write_inventory_records(std::uint64_t count, const std::string& raw_path, const std::string& csv_path) {
  // Checked before either file is opened, so a refused count leaves existing files as they were.
  if (count == 0 || count > 1000000) return false;
  std::FILE* raw = std::fopen(raw_path.c_str(), "wb");
  std::FILE* csv = std::fopen(csv_path.c_str(), "w");
  bool ok = raw != nullptr && csv != nullptr;
  for (std::uint64_t i = 0; ok && i < count; ++i) {
    const Fields f = fields_of(i, count);
    const RecordImage record = image_of(f);
    ok = std::fwrite(record.data(), 1, record.size(), raw) == record.size() &&
         std::fprintf(csv, "%6ld,%s,%s,%s,%s,%.2f,%.2f,%.0f,0,%s,%s\n", f.item, f.description.c_str(),
                      f.upc.c_str(), f.department.c_str(), f.flags.c_str(), f.price, f.cost, f.on_hand,
                      f.sold, f.received) > 0;
  }
  // Buffered data may reach the disk only in fclose, so its result counts too; whichever files
  // were opened are closed even after a failure.
  if (raw != nullptr && std::fclose(raw) != 0) ok = false;
  if (csv != nullptr && std::fclose(csv) != 0) ok = false;
  return ok;
}
