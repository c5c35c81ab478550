// The code-field rule: tests, and in repair mode mends, a fixed-width key,
// digit or text field that is followed by a NUL byte.
#pragma once

#include <cstdint>

// digit_mode: the field holds right-aligned digits with leading blanks; the
// rightmost run of digits is kept and everything left of it blanked, with or
// without repair. Otherwise (text mode) bytes outside 0x20..0x7F are faults
// and, in repair mode, become blanks while lower-case letters are raised.
// A field shorter than `width` (an early NUL) or all blanks is faulty.
// Returns 1 when the field is faulty, 0 when it is sound.
int check_code_field(bool digit_mode, std::uint8_t* field, std::uint16_t width,
                     bool repair);

// The two halves of check_code_field, apart so that tests can hold the quick
// one to the rules: digits right-aligned behind blanks, which the rules find
// sound and leave as they are; and the rules themselves, on any field.
bool is_plain_number(const std::uint8_t* field, std::uint16_t width);
int check_code_field_by_rules(bool digit_mode, std::uint8_t* field, std::uint16_t width,
                              bool repair);
