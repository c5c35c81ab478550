/*
 * Holds the one routine that the ending-signal handlers fetch and run, and writes error text
 * straight to descriptor 2, so that such a routine can still report from inside a handler.
 */
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/console/console.h"
#include "platform/posix/console/terminal_settings.h"

namespace {

std::atomic<void (*)()> break_routine{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "read in a signal handler");

}  // namespace

void (*terminal_break_routine())() { return break_routine.load(); }

void console_on_break_end(void (*routine)()) {
  break_routine.store(routine);
  // Storing null only clears the routine: handlers already installed stay and still restore the
  // terminal.
  if (routine != nullptr) terminal_install_signal_handlers();
}

void console_write_error_now(const char* text, std::size_t length) {
  const int saved = errno;  // a signal handler leaves errno as it found it
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
  errno = saved;
}
