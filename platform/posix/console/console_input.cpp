#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console/console.h"
#include "platform/posix/console/terminal_settings.h"

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';

// Set when the last byte taken from a pipe or file was a CR, so that the LF
// of a CR LF pair is dropped by the next read instead of counting twice.
bool after_cr = false;

// One byte from descriptor 0, never buffered. -1 at the end of input or on
// an error that will not go away.
int read_byte() {
  for (;;) {
    unsigned char byte;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The next byte of a pipe or file, with the LF of a CR LF pair dropped.
int read_stream_byte() {
  int byte = read_byte();
  if (byte == lf && after_cr) byte = read_byte();
  after_cr = byte == cr;
  return byte;
}

}  // namespace

int console_read_key() {
  std::fflush(stdout);
  int byte;
  if (terminal_enter_key_mode()) {
    byte = read_byte();
    terminal_restore();
  } else {
    byte = read_stream_byte();
  }
  if (byte < 0) return console_no_key;
  if (byte == cr || byte == lf) return console_enter;
  return byte;
}

int console_read_line(char* buffer, std::size_t size) {
  std::fflush(stdout);
  bool terminal = terminal_enter_line_mode();
  std::size_t length = 0;
  bool any = false;
  for (;;) {
    int byte = terminal ? read_byte() : read_stream_byte();
    if (byte < 0) break;
    any = true;
    if (byte == lf || byte == cr) break;
    // What does not fit is read and dropped: it must not become the next key.
    if (length + 1 < size) buffer[length++] = static_cast<char>(byte);
  }
  if (terminal) terminal_restore();
  if (!any) return 0;
  if (size > 0) buffer[length] = '\0';
  return 1;
}
