// The parameter file as a stream of white-space-separated tokens: numbers that
// fit 16 bits signed, and text tokens read whole, however long, so that an
// over-long name or label is refused rather than cut.
//
// The file (or a text in memory) is read as bytes, in small pieces, and the text conventions of the
// registers that write it are kept here rather than left to a text-mode
// stream: CR and LF are both white space (so CR LF line ends read like LF),
// and a Ctrl-Z byte ends the text, as DOS's end-of-file mark does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ParameterStream {
  int handle = -1;  // of os_files.h
  const std::string* text = nullptr;  // read instead of a file when set
  std::size_t text_next = 0;
  std::uint8_t buffer[512] = {};
  std::uint32_t length = 0;  // bytes in buffer
  std::uint32_t next = 0;    // the next byte to hand out
  bool ended = false;        // end of file, a read error or Ctrl-Z seen
};

// Opens the file for reading; false when it cannot be opened (the platform
// keeps the reason). A stream that was opened must be closed.
bool open_parameter_stream(ParameterStream& stream, const char* name);
void close_parameter_stream(ParameterStream& stream);
// Reads `text`, which must outlive the stream, as a file would be read.
void open_parameter_text(ParameterStream& stream, const std::string& text);

// The next byte (0..255), or -1 at the end of the text.
int next_parameter_byte(ParameterStream& stream);

enum class TokenResult {
  ok,
  missing,  // end of file, or (for a number) a token that is not one or does not fit
};

// Reads the next token as a decimal integer with an optional sign that fits
// 16 bits signed.
TokenResult read_number_token(ParameterStream& stream, std::int16_t& value);

// Reads the next token whole, whatever its length (the open refuses names and
// labels that are too long).
TokenResult read_text_token(ParameterStream& stream, std::string& text);
