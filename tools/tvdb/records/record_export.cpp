#include "tools/tvdb/records/record_export.h"

namespace {

// A CSV field: quoted when it holds a comma, a quote, a line end or blanks at
// either end (which a spreadsheet would otherwise trim), quotes doubled.
std::string csv_field(const std::string& text) {
  const bool edge_blank = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  if (!edge_blank && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A JSON string. Values hold no control characters (the code page's escapes
// spell them), so only the quote and the backslash need escaping.
std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string csv_header(const ExportShape& shape) {
  std::string line = "offset";
  if (shape.with_state) line += ",released";
  for (const Column& column : shape.columns) line += "," + csv_field(column.name);
  return line + "\r\n";
}

std::string csv_row(const ExportShape& shape, RecordOffset offset, bool released, const std::uint8_t* record) {
  std::string line = std::to_string(offset);
  if (shape.with_state) line += released ? ",1" : ",0";
  for (const Column& column : shape.columns) line += "," + csv_field(column_value(column, shape.page, record).text);
  return line + "\r\n";
}

std::string json_line(const ExportShape& shape, RecordOffset offset, bool released, const std::uint8_t* record) {
  std::string line = "{\"offset\": " + std::to_string(offset);
  if (shape.with_state) line += released ? ", \"released\": true" : ", \"released\": false";
  for (const Column& column : shape.columns) {
    const ColumnValue value = column_value(column, shape.page, record);
    line += ", " + json_string(column.name) + ": " + (value.number ? value.text : json_string(value.text));
  }
  return line + "}\n";
}
