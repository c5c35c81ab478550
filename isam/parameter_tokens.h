// The parameter file as a stream of white-space-separated tokens: numbers that
// fit 16 bits signed, and text tokens read whole, however long, so that an
// over-long name or label is refused rather than cut.
//
// The file is read as bytes, in small pieces, and the text conventions of the
// registers that write it are kept here rather than left to a text-mode
// stream: CR and LF are both white space (so CR LF line ends read like LF),
// and a Ctrl-Z byte ends the text, as DOS's end-of-file mark does.
#pragma once

#include <cstdint>

struct ParameterStream {
  int handle = -1;  // of os_files.h
  std::uint8_t buffer[512] = {};
  std::uint32_t length = 0;  // bytes in buffer
  std::uint32_t next = 0;    // the next byte to hand out
  bool ended = false;        // end of file, a read error or Ctrl-Z seen
};

// Opens the file for reading; false when it cannot be opened (the platform
// keeps the reason). A stream that was opened must be closed.
bool open_parameter_stream(ParameterStream& stream, const char* name);
void close_parameter_stream(ParameterStream& stream);

// The next byte (0..255), or -1 at the end of the text.
int next_parameter_byte(ParameterStream& stream);

enum class TokenResult {
  ok,
  missing,   // end of file, or (for a number) a token that is not one or does not fit
  too_long,  // a text token longer than the room given
};

// Reads the next token as a decimal integer with an optional sign that fits
// 16 bits signed.
TokenResult read_number_token(ParameterStream& stream, std::int16_t& value);

// Reads the next token into text (NUL-terminated). A token of more than
// max_length characters is consumed whole and reported too_long; text then
// holds its first max_length characters. text must hold max_length + 1 bytes.
TokenResult read_text_token(ParameterStream& stream, char* text, int max_length, int& length);
