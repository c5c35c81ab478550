/*
 * Turns command-line text into a file number or a record offset. Form and length are checked
 * before conversion, so the standard conversions cannot throw, and the output argument is written
 * only when the result is true.
 */
#include "tools/tvdb/arguments.h"

#include <algorithm>
#include <cstdint>

namespace {

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool parse_file_number(const std::string& text, FileNumber& number) {
  if (!all_digits(text) || text.size() > 2) return false;
  const int value = std::stoi(text);
  if (value >= 50) return false;
  number = static_cast<FileNumber>(value);
  return true;
}

bool parse_record_offset(const std::string& text, RecordOffset& offset) {
  // Ten digits after the '@' are enough for 4294967295, the largest 32-bit offset; "@4294967296"
  // passes this length test and is refused by the range test below.
  if (text.size() < 2 || text[0] != '@' || text.size() > 11) return false;
  const std::string digits = text.substr(1);
  if (!all_digits(digits)) return false;
  const std::uint64_t value = std::stoull(digits);
  if (value == 0 || value > 0xFFFFFFFFu) return false;
  offset = static_cast<RecordOffset>(value);
  return true;
}
