#include "platform/posix/console/terminal_settings.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The operator's own settings, taken before we change anything, and the
// settings of the mode we are reading in (to take up again after Ctrl-Z).
struct termios saved_settings;
struct termios reading_settings;
volatile sig_atomic_t settings_changed = 0;
bool handlers_installed = false;

constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void reinstall(int sig);

// Restores the terminal, runs the program's last routine and ends the
// process by the same signal, with its default action. Only
// async-signal-safe calls (and the routine, which promises to make no others).
void on_ending_signal(int sig) {
  if (settings_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  settings_changed = 0;
  if (void (*routine)() = terminal_break_routine()) {
    // Once: a second signal during the routine ends the program at once.
    signal(sig, SIG_DFL);
    routine();
  }
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Ctrl-Z: suspend with the operator's settings, take ours up again on return.
void on_suspend(int sig) {
  bool changed = settings_changed != 0;
  if (changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);  // stops here until continued
  sigprocmask(SIG_BLOCK, &set, nullptr);
  reinstall(sig);
  if (changed) tcsetattr(STDIN_FILENO, TCSANOW, &reading_settings);
}

void reinstall(int sig) {
  struct sigaction action {};
  action.sa_handler = sig == SIGTSTP ? on_suspend : on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// A signal the program was started with ignored (nohup, a background job)
// stays ignored.
void install_once() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (int sig : ending_signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    reinstall(sig);
  }
  struct sigaction old {};
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) reinstall(SIGTSTP);
}

}  // namespace

void terminal_install_signal_handlers() { install_once(); }

namespace {

// Applies `wanted` unless it equals the current settings `now`.
bool apply(const struct termios& now, const struct termios& wanted) {
  if (now.c_lflag == wanted.c_lflag && now.c_iflag == wanted.c_iflag &&
      now.c_cc[VMIN] == wanted.c_cc[VMIN] && now.c_cc[VTIME] == wanted.c_cc[VTIME])
    return true;
  install_once();
  saved_settings = now;
  reading_settings = wanted;
  // Marked before the change, so that a signal between the two restores.
  settings_changed = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &wanted) != 0) settings_changed = 0;
  return true;
}

}  // namespace

bool terminal_enter_key_mode() {
  struct termios now;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &now) != 0) return false;
  struct termios wanted = now;
  wanted.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  wanted.c_lflag |= ISIG;
  wanted.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  wanted.c_cc[VMIN] = 1;
  wanted.c_cc[VTIME] = 0;
  return apply(now, wanted);
}

bool terminal_enter_line_mode() {
  struct termios now;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &now) != 0) return false;
  struct termios wanted = now;
  wanted.c_lflag |= ICANON | ECHO | ISIG;
  wanted.c_iflag |= ICRNL;
  wanted.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
  wanted.c_cc[VMIN] = now.c_cc[VMIN];
  wanted.c_cc[VTIME] = now.c_cc[VTIME];
  return apply(now, wanted);
}

void terminal_restore() {
  if (!settings_changed) return;
  // Block the signal handlers while the flag and the settings change together.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  settings_changed = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}
