#include <signal.h>

#include <initializer_list>

#include "platform/console/console.h"

namespace {

int hold_depth = 0;
sigset_t mask_before_hold;

}  // namespace

void console_hold_break() {
  if (hold_depth++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &mask_before_hold);
}

void console_release_break() {
  if (hold_depth == 0) return;
  if (--hold_depth > 0) return;
  // A break that came meanwhile is delivered here and ends the program.
  sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}
