// The rows of a CSV file (RFC 4180: a header row, quotes doubled inside
// quoted fields, CR LF or LF line ends, a UTF-8 byte order mark at the start
// allowed, as spreadsheets save it) or of a JSON Lines file (one flat object
// a line), each with the line it starts on, for tvdb load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TextRow {
  std::uint64_t line = 0;
  std::vector<std::string> cells;  // in header order
};

struct TextTable {
  std::vector<std::string> header;
  std::vector<TextRow> rows;
  std::string error;  // empty, or "line N: why" for text that is no table
};

TextTable parse_csv(std::string_view text);
// The names of the first object make the header; every object must have
// exactly those names. Strings give their text, numbers their digits as
// written, true and false those words.
TextTable parse_json_lines(std::string_view text);
