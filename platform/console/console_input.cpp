// Key strokes and lines from a terminal or console, or from a pipe or file
// on standard input, alike on every system (console.h, console_bytes.h);
// each system's console_input.cpp gives the bytes (console_system.h).
#include <cstdio>

#include "platform/console/console_bytes.h"
#include "platform/console/console_system.h"

int console_read_key() {
  std::fflush(stdout);
  console_before_read();
  int byte;
  if (console_enter_key_mode()) {
    byte = console_key_byte();
    console_leave_mode();
  } else {
    byte = read_stream_byte(console_stream_byte);
  }
  return key_code_of_byte(byte);
}

int console_read_line(char* buffer, std::size_t size) {
  std::fflush(stdout);
  console_before_read();
  const bool console = console_enter_line_mode();
  const int read = collect_line(buffer, size, [console] {
    return console ? console_line_byte() : read_stream_byte(console_stream_byte);
  });
  if (console) console_leave_mode();
  return read;
}
