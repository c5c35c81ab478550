// Texts of the database as UTF-8 and back. The registers store a text as
// single bytes of a DOS or Windows code page; export turns each byte into its
// character and load turns the character back into the byte. A byte the code
// page gives no character (a control byte, in 1252 one of five unused bytes)
// is written \xNN, and a backslash is written \\, so that every byte value
// comes back as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class CodePage : std::uint8_t { cp437, cp850, cp1252 };

inline constexpr CodePage default_code_page = CodePage::cp437;

// "437", "850" or "1252".
bool parse_code_page(std::string_view text, CodePage& page);
const char* code_page_name(CodePage page);

// The Unicode character of a byte, 0 when the code page has none for it.
std::uint32_t code_page_character(CodePage page, std::uint8_t byte);

// The bytes as UTF-8 with the escapes above. With escape_last the last byte
// is written \xNN whatever it is (a value that fills its field up to the
// byte where its NUL belongs says so this way).
std::string decode_text(CodePage page, const std::uint8_t* bytes, std::size_t count, bool escape_last = false);

struct EncodedText {
  std::vector<std::uint8_t> bytes;
  bool last_escaped = false;  // the last byte was written \xNN
  std::string error;          // empty, or why the text has no bytes
};

// The bytes of a UTF-8 text with the escapes above.
EncodedText encode_text(CodePage page, std::string_view text);

// Appends the character c (a Unicode code point) to `out` in UTF-8.
void append_utf8(std::string& out, std::uint32_t c);
