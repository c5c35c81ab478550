/*
 * Writes typed values into a record image at given byte positions. The put functions check with
 * fits that the whole field lies inside the image and otherwise leave the record unchanged without
 * reporting it, so a wrong position shows up as a field that was never filled. put_number builds
 * its digits and hands them to put_text, which adds the NUL.
 */
#include "tools/sampledb/record_fill.h"

#include <string>

#include "tools/common/field_amount.h"

namespace {

// Compares against the room left after position instead of adding the two, so large values cannot
// wrap.
bool fits(const RecordImage& record, std::size_t position, std::size_t length) {
  return position <= record.size() && length <= record.size() - position;
}

}  // namespace

RecordImage blank_record(std::size_t length) { return RecordImage(length, 0); }

void put_text(RecordImage& record, TextField field, std::string_view text) {
  if (!fits(record, field.offset, static_cast<std::size_t>(field.width) + 1)) return;
  for (std::uint16_t i = 0; i < field.width; ++i)
    record[field.offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
  record[field.terminator()] = 0;
}

void put_number(RecordImage& record, TextField field, long value) {
  // Digits that do not fit lose their front: in a width of 4, 123 gives one blank and 123, while
  // 12345 gives 2345.
  const std::string digits = std::to_string(value);
  std::string text(field.width > digits.size() ? field.width - digits.size() : 0, ' ');
  text += digits.substr(digits.size() > field.width ? digits.size() - field.width : 0);
  put_text(record, field, text);
}

void put_raw(RecordImage& record, std::uint16_t position, std::string_view bytes) {
  if (!fits(record, position, bytes.size())) return;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    record[position + i] = static_cast<std::uint8_t>(bytes[i]);
}

void put_amount(RecordImage& record, std::uint16_t position, double value) {
  if (!fits(record, position, amount_width)) return;
  encode_amount(record.data() + position, value);
}

void put_amount_bits(RecordImage& record, std::uint16_t position, std::uint64_t bits) {
  if (!fits(record, position, amount_width)) return;
  // Lowest byte first: the pattern 1 puts 1 at position and zeros after it.
  for (std::size_t i = 0; i < amount_width; ++i)
    record[position + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void put_date(RecordImage& record, std::uint16_t position, std::string_view date) {
  // A short or empty date is filled up with zero bytes, not blanks.
  if (!fits(record, position, 9)) return;
  for (std::size_t i = 0; i < 8; ++i)
    record[position + i] = i < date.size() ? static_cast<std::uint8_t>(date[i]) : 0;
  record[position + 8] = 0;
}

void put_byte(RecordImage& record, std::uint16_t position, std::uint8_t value) {
  if (fits(record, position, 1)) record[position] = value;
}
