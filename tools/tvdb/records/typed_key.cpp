/*
 * Turns a key typed as text into bytes of a record image. place_typed_key brings the text to the
 * total width of the segments of the key that primary_key finds, then deals it out over them in
 * order. Every check comes before the first write, so a returned message means the record is
 * unchanged.
 */
#include "tools/tvdb/records/typed_key.h"

#include <algorithm>

#include "tools/tvdb/records/record_fields.h"

const KeySpec* primary_key(const DataFileSpec& data) {
  return data.indexes.empty() ? nullptr : &data.indexes.front().host;
}

std::string place_typed_key(const DataFileSpec& data, const std::string& typed, std::vector<std::uint8_t>& record) {
  const KeySpec* key = primary_key(data);
  if (key == nullptr) return data.file_name + " has no index, so no key";
  std::size_t width = 0;
  for (const SegmentSpec& segment : key->segments) {
    if (segment.position < 0 || segment.length < 0 ||
        static_cast<std::size_t>(segment.position) + static_cast<std::size_t>(segment.length) > record.size())
      return "the key's segments do not fit the record";
    width += static_cast<std::size_t>(segment.length);
  }
  if (typed.empty()) return "the key is empty";
  // A number is stored right-aligned behind blanks and exported so: the key
  // as export prints it is the same key.
  if (!record_fields(data.number, static_cast<std::uint16_t>(record.size())).empty()) {
    // The blanks go before the digit test, which would refuse them: "  42" is taken up again as
    // "42". That second call starts at a non-blank, so it goes no deeper. Text of blanks only is
    // refused below.
    const std::size_t digits = typed.find_first_not_of(' ');
    if (digits != std::string::npos && digits > 0) return place_typed_key(data, typed.substr(digits), record);
  }
  if (typed.size() > width) return "'" + typed + "' is longer than the key's " + std::to_string(width) + " characters";
  std::string value;
  if (!record_fields(data.number, static_cast<std::uint16_t>(record.size())).empty()) {
    if (!std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "'" + typed + "' is not a number; the key of " + data.file_name + " is made of digits";
    value = std::string(width - typed.size(), ' ') + typed;
  } else {
    value = typed + std::string(width - typed.size(), ' ');
  }
  // With segments of 4 and 2 bytes, 123 becomes three blanks and 123: the first segment gets three
  // blanks and the 1, the second 23.
  std::size_t at = 0;
  for (const SegmentSpec& segment : key->segments) {
    std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(at), segment.length,
                record.begin() + segment.position);
    at += static_cast<std::size_t>(segment.length);
  }
  return {};
}
