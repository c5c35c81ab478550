// The bytes of key strokes and lines from a terminal, or from a pipe or file
// on standard input, for the reading that every system shares
// (platform/console/console_input.cpp, console_system.h).
#include <errno.h>
#include <unistd.h>

#include "platform/console/console_system.h"
#include "platform/posix/console/terminal_settings.h"

// One byte from descriptor 0, never buffered. -1 at the end of input or on
// an error that will not go away. A terminal gives its key strokes and its
// lines as such bytes too.
int console_stream_byte() {
  for (;;) {
    unsigned char byte;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

int console_key_byte() { return console_stream_byte(); }
int console_line_byte() { return console_stream_byte(); }

void console_before_read() {}
bool console_enter_key_mode() { return terminal_enter_key_mode(); }
bool console_enter_line_mode() { return terminal_enter_line_mode(); }
void console_leave_mode() { terminal_restore(); }
