/*
 * Turns one record into a line of text, as CSV or as a JSON object. The CSV header and rows add
 * their columns in the same order under the same tests of the shape, so they line up only when
 * both are given the same shape. A change to the columns of one must be made in the other. Each
 * JSON object carries its own field names and needs no header.
 */
#include "tools/tvdb/record_export.h"

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line end, quotes doubled.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // The text a"b comes out as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A JSON string. The text is printable ASCII already (escaped_text), so only
// the quote and the backslash need escaping.
std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // The text a\b comes out as "a\\b", and a"b as "a\"b".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string csv_header(const ExportShape& shape) {
  std::string line = "offset";
  if (shape.with_state) line += ",released";
  if (shape.fields.empty()) line += ",record";
  for (const FieldSpec& field : shape.fields) line += "," + csv_field(field.name);
  return line + "\r\n";
}

std::string csv_row(const ExportShape& shape, RecordOffset offset, bool released, const std::uint8_t* record,
                    std::size_t record_length) {
  std::string line = std::to_string(offset);
  if (shape.with_state) line += released ? ",1" : ",0";
  if (shape.fields.empty()) line += "," + hex_text(record, record_length);
  for (const FieldSpec& field : shape.fields) line += "," + csv_field(field_text(field, record));
  return line + "\r\n";
}

std::string json_line(const ExportShape& shape, RecordOffset offset, bool released, const std::uint8_t* record,
                      std::size_t record_length) {
  std::string line = "{\"offset\": " + std::to_string(offset);
  if (shape.with_state) line += released ? ", \"released\": true" : ", \"released\": false";
  if (shape.fields.empty()) line += ", \"record\": " + json_string(hex_text(record, record_length));
  for (const FieldSpec& field : shape.fields) {
    const std::string value = field_text(field, record);
    // Only an amount goes out without quotes; a value of another kind stays a string even when it
    // looks like a number.
    line += ", " + json_string(field.name) + ": " + (field.kind == FieldKind::amount ? value : json_string(value));
  }
  return line + "}\n";
}
