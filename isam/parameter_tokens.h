// The parameter file as a stream of white-space-separated tokens: numbers that
// fit 16 bits signed, and text tokens read whole, however long, so that an
// over-long name or label is refused rather than cut.
#pragma once

#include <cstdint>
#include <cstdio>

enum class TokenResult {
  ok,
  missing,   // end of file, or (for a number) a token that is not one or does not fit
  too_long,  // a text token longer than the room given
};

// Reads the next token as a decimal integer with an optional sign that fits
// 16 bits signed.
TokenResult read_number_token(std::FILE* file, std::int16_t& value);

// Reads the next token into text (NUL-terminated). A token of more than
// max_length characters is consumed whole and reported too_long; text then
// holds its first max_length characters. text must hold max_length + 1 bytes.
TokenResult read_text_token(std::FILE* file, char* text, int max_length, int& length);
