// Token reading for the parameter file.
#include "isam/parameter_tokens.h"

namespace {

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space; returns the first character of the token, or EOF.
int skip_white(std::FILE* file) {
  int c = std::getc(file);
  while (c != EOF && is_white(c)) c = std::getc(file);
  return c;
}

}  // namespace

TokenResult read_number_token(std::FILE* file, std::int16_t& value) {
  int c = skip_white(file);
  if (c == EOF) return TokenResult::missing;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = std::getc(file);
  }
  bool digits = false;
  bool well_formed = true;
  std::int32_t magnitude = 0;
  bool overflow = false;
  for (; c != EOF && !is_white(c); c = std::getc(file)) {
    if (c < '0' || c > '9') {
      well_formed = false;  // the rest of the token is still consumed
      continue;
    }
    digits = true;
    if (!overflow) {
      magnitude = magnitude * 10 + (c - '0');
      if (magnitude > 32768) overflow = true;
    }
  }
  if (!digits || !well_formed || overflow) return TokenResult::missing;
  std::int32_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > 32767 || signed_value < -32768) return TokenResult::missing;
  value = static_cast<std::int16_t>(signed_value);
  return TokenResult::ok;
}

TokenResult read_text_token(std::FILE* file, char* text, int max_length, int& length) {
  length = 0;
  text[0] = '\0';
  int c = skip_white(file);
  if (c == EOF) return TokenResult::missing;
  int stored = 0;
  bool too_long = false;
  for (; c != EOF && !is_white(c); c = std::getc(file)) {
    if (stored < max_length) {
      text[stored++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
    if (length < max_length + 1) ++length;
  }
  text[stored] = '\0';
  return too_long ? TokenResult::too_long : TokenResult::ok;
}
