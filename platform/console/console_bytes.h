// What the console does with the bytes it reads, the same on every system
// (see console.h): a pipe or file on standard input gives keys and lines from
// one unbuffered stream in which CR, LF and a CR LF pair are each one Enter;
// a key stroke's byte becomes its key code; a line is collected up to its
// end, what does not fit dropped. Each system's console_input.cpp reads the
// bytes and sets the terminal or console up.
#pragma once

#include <cstddef>

#include "platform/console/console.h"

inline constexpr int console_cr = '\r';
inline constexpr int console_lf = '\n';

// The next byte of a pipe or file, with the LF of a CR LF pair dropped.
// read_byte gives one byte of standard input, never buffered, or -1 at its
// end or on an error that will not go away.
int read_stream_byte(int (*read_byte)());

// The key code of a byte read as a key stroke (-1: the end of input).
inline int key_code_of_byte(int byte) {
  if (byte < 0) return console_no_key;
  if (byte == console_cr || byte == console_lf) return console_enter;
  return byte;
}

// Collects one line into buffer (size bytes, the NUL included) from
// next_byte(), which gives -1 at the end of input; the line ends at CR or
// LF. Characters beyond size - 1 are read and dropped: they must not become
// the next key. 1 when a line was read (an empty one too), 0 when input
// ended before any character; then the buffer is left as it was.
template <typename NextByte>
int collect_line(char* buffer, std::size_t size, NextByte next_byte) {
  std::size_t length = 0;
  bool any = false;
  for (;;) {
    const int byte = next_byte();
    if (byte < 0) break;
    any = true;
    if (byte == console_lf || byte == console_cr) break;
    if (length + 1 < size) buffer[length++] = static_cast<char>(byte);
  }
  if (!any) return 0;
  if (size > 0) buffer[length] = '\0';
  return 1;
}
