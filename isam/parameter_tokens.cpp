// Token reading for the parameter file.
#include "isam/parameter_tokens.h"

#include "platform/file_failure.h"
#include "platform/os_files.h"

namespace {

constexpr int end_of_text = -1;
constexpr std::uint8_t dos_end_of_file = 0x1A;  // Ctrl-Z

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space; returns the first character of the token, or the end.
int skip_white(ParameterStream& stream) {
  int c = next_parameter_byte(stream);
  while (c != end_of_text && is_white(c)) c = next_parameter_byte(stream);
  return c;
}

}  // namespace

bool open_parameter_stream(ParameterStream& stream, const char* name) {
  stream = ParameterStream{};
  if (name == nullptr) {
    record_file_failure(FileFailure::no_such_file);
    return false;
  }
  stream.handle = os_file_open_reading(name);
  return stream.handle >= 0;
}

void close_parameter_stream(ParameterStream& stream) {
  // Only read: a close that fails loses nothing.
  if (stream.handle >= 0) static_cast<void>(os_file_close(stream.handle));
  stream.handle = -1;
  stream.ended = true;
}

void open_parameter_text(ParameterStream& stream, const std::string& text) {
  stream = ParameterStream{};
  stream.text = &text;
}

namespace {

// The next piece of a text in memory, as a read of a file would give it.
int read_text_piece(ParameterStream& stream) {
  const std::size_t left = stream.text->size() - stream.text_next;
  const std::size_t n = left < sizeof stream.buffer ? left : sizeof stream.buffer;
  stream.text->copy(reinterpret_cast<char*>(stream.buffer), n, stream.text_next);
  stream.text_next += n;
  return static_cast<int>(n);
}

}  // namespace

int next_parameter_byte(ParameterStream& stream) {
  if (stream.ended) return end_of_text;
  if (stream.next == stream.length) {
    const int n = stream.text != nullptr ? read_text_piece(stream)
                  : stream.handle >= 0   ? os_file_read(stream.handle, stream.buffer, sizeof stream.buffer)
                                         : -1;
    // A read error ends the text like the end of the file: the record being
    // read then reports itself incomplete.
    if (n <= 0) {
      stream.ended = true;
      return end_of_text;
    }
    stream.length = static_cast<std::uint32_t>(n);
    stream.next = 0;
  }
  const std::uint8_t c = stream.buffer[stream.next++];
  if (c == dos_end_of_file) {
    stream.ended = true;
    return end_of_text;
  }
  return c;
}

TokenResult read_number_token(ParameterStream& stream, std::int16_t& value) {
  int c = skip_white(stream);
  if (c == end_of_text) return TokenResult::missing;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = next_parameter_byte(stream);
  }
  bool digits = false;
  bool well_formed = true;
  std::int32_t magnitude = 0;
  bool overflow = false;
  for (; c != end_of_text && !is_white(c); c = next_parameter_byte(stream)) {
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

TokenResult read_text_token(ParameterStream& stream, std::string& text) {
  text.clear();
  int c = skip_white(stream);
  if (c == end_of_text) return TokenResult::missing;
  for (; c != end_of_text && !is_white(c); c = next_parameter_byte(stream)) text += static_cast<char>(c);
  return TokenResult::ok;
}
