#include "tools/common/field_code.h"

namespace {

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Number of bytes before the first NUL, never looking past the width.
std::uint16_t text_length(const std::uint8_t* field, std::uint16_t width) {
  std::uint16_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return n;
}

bool scan_digits(std::uint8_t* field, std::uint16_t width, bool repair) {
  bool faulty = false;
  bool digit_seen = false;
  for (std::uint16_t i = 0; i < width; ++i) {
    const std::uint8_t c = field[i];
    if (is_digit(c)) {
      digit_seen = true;
    } else if (digit_seen && c != ' ') {
      faulty = true;
      if (!repair) break;
      field[i] = ' ';
    }
  }
  return faulty;
}

bool scan_text(std::uint8_t* field, std::uint16_t width, bool repair) {
  bool faulty = false;
  for (std::uint16_t i = 0; i < width; ++i) {
    std::uint8_t& c = field[i];
    if (c < 0x20 || c > 0x7F) {
      faulty = true;
      if (!repair) break;
      c = ' ';
    }
    if (repair && c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
  }
  return faulty;
}

// Keeps the rightmost run of digits and blanks everything to its left, so
// that "12 345" and "ABC123" end up as the number the till would read.
void keep_rightmost_digits(std::uint8_t* field, std::uint16_t width) {
  std::uint16_t i = width;
  while (i > 0 && is_digit(field[i - 1])) --i;
  while (i > 0) field[--i] = ' ';
}

bool all_blank(const std::uint8_t* field, std::uint16_t width) {
  for (std::uint16_t i = 0; i < width; ++i)
    if (field[i] != ' ') return false;
  return true;
}

}  // namespace

bool is_plain_number(const std::uint8_t* field, std::uint16_t width) {
  std::uint16_t i = width;
  while (i > 0 && is_digit(field[i - 1])) --i;
  if (i == width) return false;  // no digit at the right end
  while (i > 0 && field[i - 1] == ' ') --i;
  return i == 0;
}

int check_code_field(bool digit_mode, std::uint8_t* field, std::uint16_t width,
                     bool repair) {
  // Nearly every key of a sound file is such a number, and the rules would
  // walk it four times to leave it as it is.
  if (digit_mode && is_plain_number(field, width)) return 0;
  return check_code_field_by_rules(digit_mode, field, width, repair);
}

int check_code_field_by_rules(bool digit_mode, std::uint8_t* field, std::uint16_t width,
                              bool repair) {
  bool faulty = false;

  const std::uint16_t n = text_length(field, width);
  if (n < width) {
    faulty = true;
    if (!repair) return 1;
    for (std::uint16_t i = n; i < width; ++i) field[i] = ' ';
    field[width] = 0;
  }

  if (digit_mode ? scan_digits(field, width, repair) : scan_text(field, width, repair))
    faulty = true;

  if (digit_mode && !faulty) keep_rightmost_digits(field, width);

  if (all_blank(field, width)) faulty = true;
  return faulty ? 1 : 0;
}
