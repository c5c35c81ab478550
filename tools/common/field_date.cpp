/*
 * Tests a date by fixed character positions, without calendar arithmetic, and wipes the whole
 * field when a test fails.
 */
#include "tools/common/field_date.h"

#include <cstring>

namespace {

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool is_zero_pair(const std::uint8_t* d) { return d[0] == '0' && d[1] == '0'; }

bool looks_like_date(const std::uint8_t* d) {
  return (d[0] == '0' || d[0] == '1') && is_digit(d[1]) &&
         (d[3] >= '0' && d[3] <= '3') && is_digit(d[4]) &&
         is_digit(d[6]) && is_digit(d[7]);
}

}  // namespace

void check_date_field(std::uint8_t* date) {
  if (date[0] == 0) return;
  // "02/30/24" is kept, "00/12/95" falls to the zero-pair test, and "1/05/99" fails because its
  // second byte is no digit.
  const bool keep = !is_zero_pair(date) && !is_zero_pair(date + 3) &&
                    !is_zero_pair(date + 6) && looks_like_date(date);
  if (!keep) std::memset(date, 0, date_width);
}
