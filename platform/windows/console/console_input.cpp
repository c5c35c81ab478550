// Key strokes and lines from a console, or from a pipe or file on standard
// input, which behave exactly as on the other systems (see console.h).
#include <windows.h>

#include <cstdio>

#include "platform/console/console.h"
#include "platform/windows/console/console_mode.h"

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';

// Set when the last byte taken from a pipe or file was a CR, so that the LF
// of a CR LF pair is dropped by the next read instead of counting twice.
bool after_cr = false;

// One byte of a pipe or file on standard input, never buffered. -1 at the end
// of input (a closed pipe reports it as an error) or on any error.
int read_byte() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
  unsigned char byte;
  DWORD n = 0;
  if (!ReadFile(input, &byte, 1, &n, nullptr) || n != 1) return -1;
  return byte;
}

int read_stream_byte() {
  int byte = read_byte();
  if (byte == lf && after_cr) byte = read_byte();
  after_cr = byte == cr;
  return byte;
}

// One key stroke from the console: the first key going down that gives a
// character (shift, cursor and function keys give none and are passed over).
int read_console_key(HANDLE input) {
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputA(input, &record, 1, &n) || n != 1) return -1;
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (key.bKeyDown && key.uChar.AsciiChar != 0)
      return static_cast<unsigned char>(key.uChar.AsciiChar);
  }
}

// One character of the line the console's own editing delivers; the line
// ends with CR LF.
int read_console_byte(HANDLE input) {
  char c;
  DWORD n = 0;
  if (!ReadConsoleA(input, &c, 1, &n, nullptr) || n != 1) return -1;
  return static_cast<unsigned char>(c);
}

}  // namespace

int console_read_key() {
  std::fflush(stdout);
  int byte;
  if (HANDLE input = console_input_handle()) {
    console_enter_key_mode(input);
    byte = read_console_key(input);
    console_restore_mode();
  } else {
    byte = read_stream_byte();
  }
  if (byte < 0) return console_no_key;
  if (byte == cr || byte == lf) return console_enter;
  return byte;
}

int console_read_line(char* buffer, std::size_t size) {
  std::fflush(stdout);
  HANDLE input = console_input_handle();
  if (input != nullptr) console_enter_line_mode(input);
  std::size_t length = 0;
  bool any = false;
  for (;;) {
    int byte;
    if (input != nullptr) {
      byte = read_console_byte(input);
      if (byte == cr) continue;  // the LF after it ends the line
    } else {
      byte = read_stream_byte();
    }
    if (byte < 0) break;
    any = true;
    if (byte == lf || byte == cr) break;
    // What does not fit is read and dropped: it must not become the next key.
    if (length + 1 < size) buffer[length++] = static_cast<char>(byte);
  }
  if (input != nullptr) console_restore_mode();
  if (!any) return 0;
  if (size > 0) buffer[length] = '\0';
  return 1;
}
