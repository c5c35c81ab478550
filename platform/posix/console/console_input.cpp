#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console/console_bytes.h"
#include "platform/posix/console/terminal_settings.h"

namespace {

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

}  // namespace

int console_read_key() {
  std::fflush(stdout);
  int byte;
  if (terminal_enter_key_mode()) {
    byte = read_byte();
    terminal_restore();
  } else {
    byte = read_stream_byte(read_byte);
  }
  return key_code_of_byte(byte);
}

int console_read_line(char* buffer, std::size_t size) {
  std::fflush(stdout);
  bool terminal = terminal_enter_line_mode();
  const int read = collect_line(buffer, size, [terminal] { return terminal ? read_byte() : read_stream_byte(read_byte); });
  if (terminal) terminal_restore();
  return read;
}
