/*
 * Describes the known records as lists of named byte ranges and turns those bytes into printable
 * text. all_fields picks the list by file number and record_fields cuts it to the record length,
 * so a spec it hands on can go to field_text with a record of that length and stay within its
 * bytes. field_text decodes amounts as numbers and passes the bytes of the other kinds to
 * escaped_text. hex_text stands apart, for bytes shown without a named field. No state is kept
 * between calls.
 */
#include "tools/tvdb/records/record_fields.h"

#include <charconv>
#include <cmath>

#include "tools/common/field_amount.h"
#include "tools/common/field_date.h"
#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"

namespace {

constexpr FileNumber inventory_file = 1;
constexpr FileNumber customer_file = 5;
constexpr FileNumber operator_file = 8;
constexpr FileNumber vendor_file = 12;

// The date's characters without the NUL that ends it.
constexpr std::uint16_t date_characters = date_width - 1;

FieldSpec text(const std::string& name, TextField field) {
  return {name, FieldKind::text, field.offset, field.width};
}
FieldSpec digits(const std::string& name, TextField field) {
  return {name, FieldKind::digits, field.offset, field.width};
}
FieldSpec amount(const std::string& name, std::uint16_t position) {
  return {name, FieldKind::amount, position, amount_width};
}

// The numbers in the names start at first_number while the positions are read from index 0: with
// first_number 9, positions[0] becomes "amount_9". The count must not exceed the array behind the
// pointer.
void add_amounts(std::vector<FieldSpec>& fields, const std::string& prefix, const std::uint16_t* positions,
                 std::size_t count, std::size_t first_number = 1) {
  for (std::size_t i = 0; i < count; ++i)
    fields.push_back(amount(prefix + std::to_string(first_number + i), positions[i]));
}

// Group g starts at table + size * g, and its amounts lie at fixed offsets from there. Names count
// from 1, so g = 1 with a = 0 is "group_2_amount_1".
void add_groups(std::vector<FieldSpec>& fields, std::uint16_t table) {
  for (std::size_t g = 0; g < amount_group_count; ++g)
    for (std::size_t a = 0; a < AmountGroup::amounts.size(); ++a)
      fields.push_back(amount("group_" + std::to_string(g + 1) + "_amount_" + std::to_string(a + 1),
                              static_cast<std::uint16_t>(table + AmountGroup::size * g + AmountGroup::amounts[a])));
}

std::vector<FieldSpec> all_fields(FileNumber file) {
  std::vector<FieldSpec> fields;
  switch (file) {
    case inventory_file: {
      using R = InventoryRecord;
      fields = {digits("item_number", R::item_number), digits("long_code", R::long_code),
                text("short_code", R::short_code)};
      for (std::size_t i = 0; i < R::flags.size(); ++i)
        fields.push_back({"flag_" + std::to_string(i + 1), FieldKind::flag, R::flags[i], 1});
      add_amounts(fields, "amount_", inventory_amounts.data(), 8);
      fields.push_back({"first_date", FieldKind::date, R::first_date, date_characters});
      fields.push_back({"second_date", FieldKind::date, R::second_date, date_characters});
      // Skips the eight amounts already added and resumes the numbering at 9; the two dates stand
      // in between because the list keeps record order.
      add_amounts(fields, "amount_", inventory_amounts.data() + 8, inventory_amounts.size() - 8, 9);
      break;
    }
    case customer_file: {
      using R = CustomerRecord;
      fields = {digits("customer_number", R::customer_number), text("name", R::name), amount("amount_1", R::amount_1)};
      for (std::size_t i = 0; i < R::flags.size(); ++i)
        fields.push_back({"flag_" + std::to_string(i + 1), FieldKind::flag, R::flags[i], 1});
      fields.push_back(amount("amount_2", R::amount_2));
      fields.push_back(amount("amount_3", R::amount_3));
      add_groups(fields, R::group_table);
      break;
    }
    case operator_file: {
      using R = OperatorRecord;
      fields = {digits("operator_number", R::operator_number), text("name", R::name), amount("amount_1", R::amount_1)};
      add_groups(fields, R::group_table);
      break;
    }
    case vendor_file: {
      using R = VendorRecord;
      fields = {digits("vendor_number", R::vendor_number), text("name", R::name),
                {"flag", FieldKind::flag, R::flag, 1}, amount("amount_1", R::amount_1), amount("amount_2", R::amount_2)};
      break;
    }
    // An unlisted file number gives an empty list, which print_record_fields takes as its cue to
    // print hex.
    default:
      break;
  }
  return fields;
}

}  // namespace

std::vector<FieldSpec> record_fields(FileNumber file, std::uint16_t record_length) {
  std::vector<FieldSpec> fields;
  // The sum is computed as int, so it cannot wrap at 16 bits. An 8-byte amount at position 92 fits
  // a 100-byte record; one at 93 is dropped whole.
  for (const FieldSpec& field : all_fields(file))
    if (field.position + field.width <= record_length) fields.push_back(field);
  return fields;
}

// Only NULs at the end go; one further in shows as \x00. Doubling the backslash keeps a stored
// backslash distinct from an escape: the bytes 41 00 5C 00 give A\x00\\.
std::string escaped_text(const std::uint8_t* bytes, std::size_t width) {
  static const char hex[] = "0123456789ABCDEF";
  while (width > 0 && bytes[width - 1] == 0) --width;
  std::string text;
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return text;
}

// NaN and the infinities are spelled out first, as to_chars has its own spellings for them.
std::string amount_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // The shortest form of a double needs far fewer than 64 characters, so the buffer cannot run
  // out. to_chars writes no closing NUL; result.ptr marks the end.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string field_text(const FieldSpec& field, const std::uint8_t* record) {
  if (field.kind == FieldKind::amount) return amount_text(decode_amount(record + field.position));
  return escaped_text(record + field.position, field.width);
}

std::string hex_text(const std::uint8_t* bytes, std::size_t count) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  return text;
}
