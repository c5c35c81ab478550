// Records made from the rows of a CSV or JSON Lines export (text_table.h):
// the header's names become columns (record_columns.h), which together must
// stand for every byte of the record once; each row's values are checked
// against their column's rule and stored. `offset` gives the row's record
// for load --update; a row of a released slot (export --all) is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/tvdb/records/code_page.h"
#include "tools/tvdb/records/text_table.h"

struct TextRecords {
  std::uint16_t record_length = 0;
  std::vector<std::uint8_t> bytes;     // the records back to back
  std::vector<std::uint64_t> lines;    // the line of each record
  std::vector<RecordOffset> offsets;   // the offset column's value, 0 where none
  bool has_offsets = false;
  std::string header_error;            // a header that makes no records
  std::vector<std::string> failures;   // the first failing values, "line L, column C: why"
  std::uint64_t failed_rows = 0;
};

// key_column: the name of the column that holds the primary key's number,
// checked to be digits right-aligned behind blanks; empty for none.
TextRecords text_records(const TextTable& table, FileNumber file, std::uint16_t record_length, CodePage page,
                         const std::string& key_column);

inline constexpr std::size_t shown_failures = 10;
