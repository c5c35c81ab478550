// One record as a line of CSV (RFC 4180, with a header row) or of JSON Lines
// (one object per record): its offset, with --all whether its slot is
// released, then every named field, or the record as hex for a file without
// named fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/tvdb/record_fields.h"

enum class ExportFormat : std::uint8_t { csv, jsonl, raw };

struct ExportShape {
  std::vector<FieldSpec> fields;  // empty: the record as hex
  bool with_state = false;        // a "released" column
};

// The CSV header row, with its CRLF.
std::string csv_header(const ExportShape& shape);
// One CSV row with its CRLF.
std::string csv_row(const ExportShape& shape, RecordOffset offset, bool released, const std::uint8_t* record,
                    std::size_t record_length);
// One JSON object with its LF. Amounts are bare numbers, NaN, Infinity or
// -Infinity (as JavaScript and Python's json module write them).
std::string json_line(const ExportShape& shape, RecordOffset offset, bool released, const std::uint8_t* record,
                      std::size_t record_length);
