/*
 * Translates between bytes of a code page and UTF-8 text, one character at a time. Decoding looks
 * each byte up with code_page_character; encoding finds the byte by searching that same lookup, so
 * the two directions cannot disagree. Bytes without a character travel as backslash escapes, which
 * encode_text resolves before it reads UTF-8. Nothing is kept between calls, and encoding stops at
 * the first fault with the reason in the result's error.
 */
#include "tools/tvdb/records/code_page.h"

#include <cstdio>

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// Writes two digits even for small bytes (0x07 gives \x07), because encode_text reads exactly two.
void append_escape(std::string& out, std::uint8_t byte) {
  out += "\\x";
  out += hex_digits[byte >> 4];
  out += hex_digits[byte & 15];
}

// Takes lower case too, although append_escape writes upper case; -1 marks a character that is no
// hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One character of UTF-8 at text[at], moving at past it; false when the
// bytes there are no UTF-8.
bool next_character(std::string_view text, std::size_t& at, std::uint32_t& c) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t first = byte(at);
  std::size_t length = 0;
  if (first < 0x80) {
    c = first;
    length = 1;
  } else if ((first & 0xE0) == 0xC0) {
    c = first & 0x1F;
    length = 2;
  } else if ((first & 0xF0) == 0xE0) {
    c = first & 0x0F;
    length = 3;
  } else if ((first & 0xF8) == 0xF0) {
    c = first & 0x07;
    length = 4;
  } else {
    return false;
  }
  // Needs at to be inside the text. A sequence cut off by the end is refused here, before the loop
  // reads its remaining bytes.
  if (text.size() - at < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // The smallest character each length may carry, indexed by length. The bytes C1 81 decode to
  // 0x41, below 0x80, so this overlong form of A is refused, as are surrogates and values past
  // 0x10FFFF.
  constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  at += length;
  return true;
}

// The byte the code page gives character c, or -1.
int byte_of(CodePage page, std::uint32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
  // Control characters have no byte here and must be escaped; only in 1252 do 0x80 to 0x9F go on
  // to the search.
  if (c < 0xA0) {
    if (page != CodePage::cp1252 || c < 0x80) return -1;
  }
  // The lookup's 0 for an unassigned byte can never match, since c is at least 0x80 here.
  for (int b = 0x80; b <= 0xFF; ++b)
    if (code_page_character(page, static_cast<std::uint8_t>(b)) == c) return b;
  return -1;
}

std::string character_name(std::uint32_t c) {
  std::string name;
  append_utf8(name, c);
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return "'" + name + "' (" + code + ")";
}

}  // namespace

bool parse_code_page(std::string_view text, CodePage& page) {
  if (text == "437") page = CodePage::cp437;
  else if (text == "850") page = CodePage::cp850;
  else if (text == "1252") page = CodePage::cp1252;
  else return false;
  return true;
}

const char* code_page_name(CodePage page) {
  switch (page) {
    case CodePage::cp437: return "437";
    case CodePage::cp850: return "850";
    case CodePage::cp1252: return "1252";
  }
  return "?";
}

// The escape test comes first, so with escape_last a final backslash becomes \x5C, not a doubled
// one.
std::string decode_text(CodePage page, const std::uint8_t* bytes, std::size_t count, bool escape_last) {
  std::string text;
  text.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    const std::uint32_t c = code_page_character(page, b);
    if (c == 0 || (escape_last && i + 1 == count)) append_escape(text, b);
    else if (c == '\\') text += "\\\\";
    else append_utf8(text, c);
  }
  return text;
}

EncodedText encode_text(CodePage page, std::string_view text) {
  EncodedText out;
  out.bytes.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // Cleared for each character, so that only the last one counts: \x41B ends false, A\x42 ends
    // true.
    out.last_escaped = false;
    if (text[at] == '\\') {
      if (at + 1 < text.size() && text[at + 1] == '\\') {
        out.bytes.push_back('\\');
        at += 2;
        continue;
      }
      // The length test covers both digits, and a bad first digit leaves low at -1, so one test
      // below catches every malformed escape. For \x1B, high is 1 and low 11, giving byte 27.
      const int high = at + 3 < text.size() && text[at + 1] == 'x' ? hex_value(text[at + 2]) : -1;
      const int low = high >= 0 ? hex_value(text[at + 3]) : -1;
      if (low < 0) {
        out.error = "a backslash starts \\\\ (a backslash) or \\xNN (the byte of two hex digits)";
        return out;
      }
      out.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
      out.last_escaped = true;
      at += 4;
      continue;
    }
    std::uint32_t c = 0;
    if (!next_character(text, at, c)) {
      out.error = "the text is not UTF-8 (save the file as UTF-8)";
      return out;
    }
    const int b = byte_of(page, c);
    if (b < 0) {
      out.error = c < 0x20 || c == 0x7F ? "a control character " + character_name(c) + " (write it \\xNN)"
                                        : character_name(c) + " has no byte in code page " + code_page_name(page);
      return out;
    }
    out.bytes.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

// Does not check c, which must be a valid code point. U+00E9 takes the second branch: 0xC0 | 3 and
// 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
