// One record as a line of CSV (RFC 4180, with a header row, UTF-8) or of
// JSON Lines (one object per record): its offset, with --all whether its slot
// is released, then its columns (record_columns.h), which together hold
// every byte of the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/tvdb/records/record_columns.h"

enum class ExportFormat : std::uint8_t { csv, jsonl, raw };

struct ExportShape {
  std::vector<Column> columns;
  bool with_state = false;  // a "released" column
  CodePage page = default_code_page;
};

// The CSV header row, with its CRLF.
std::string csv_header(const ExportShape& shape);
// One CSV row with its CRLF.
std::string csv_row(const ExportShape& shape, RecordOffset offset, bool released, const std::uint8_t* record);
// One JSON object with its LF. Finite amounts are numbers; NaN and the
// infinities, which JSON has no number for, are the strings of amount_value.
std::string json_line(const ExportShape& shape, RecordOffset offset, bool released, const std::uint8_t* record);
