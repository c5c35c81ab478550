// The fields of the four application records by name, for showing and
// exporting records: where each lies and how its bytes are read. The files
// are recognised by the numbers the maintenance utilities give them
// (Inventory 1, Customer 5, Operator 8, Vendor 12); any other file has no
// named fields and is shown as hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"

enum class FieldKind : std::uint8_t {
  text,    // width bytes, shown as text with control and non-ASCII bytes escaped
  digits,  // a text of digits right-aligned behind blanks (the keys and the long code)
  flag,    // one byte, shown as text
  date,    // "MM?DD?YY", shown as text
  amount,  // 8-byte little-endian binary64, shown as a number
};

struct FieldSpec {
  std::string name;
  FieldKind kind = FieldKind::text;
  std::uint16_t position = 0;
  std::uint16_t width = 0;
};

// The named fields of the record stored in data file `file`, in record
// order, or none for a file that holds no application record. Fields that
// would lie beyond `record_length` are left out.
std::vector<FieldSpec> record_fields(FileNumber file, std::uint16_t record_length);

// Bytes as text: printable ASCII as it is, a backslash doubled, every other
// byte as \xNN; NUL bytes at the end of the field are dropped.
std::string escaped_text(const std::uint8_t* bytes, std::size_t width);

// An amount as a number: the shortest decimal form that reads back to the
// same value, or NaN, Infinity, -Infinity.
std::string amount_text(double value);

// The field's value as text (amounts by amount_text).
std::string field_text(const FieldSpec& field, const std::uint8_t* record);

// Every byte as two upper-case hex digits.
std::string hex_text(const std::uint8_t* bytes, std::size_t count);
