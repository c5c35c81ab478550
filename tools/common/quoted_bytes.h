// Bytes as a person reads them on a terminal, for messages about keys and
// fields: in double quotes, printable ASCII as it is, every other byte (the
// quote and the backslash too) as \xNN, so that a key with a NUL or a DOS
// letter in it is shown exactly and can be typed back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string quoted_bytes(const std::uint8_t* bytes, std::size_t length) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t c = bytes[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return text + "\"";
}
