// The break key on a console. Windows calls the handler on a thread of its
// own. Not held, the handler puts the operator's console mode back and
// passes the event on, so that the system ends the program the way it ends
// any interrupted program (exit status STATUS_CONTROL_C_EXIT), never as a
// success. Held, it notes the break and swallows it; the release that ends
// the outermost hold then ends the program the same way.
#include <windows.h>

#include <atomic>

#include "platform/console/console.h"
#include "platform/windows/console/console_mode.h"

namespace {

std::atomic<int> hold_depth{0};
std::atomic<bool> break_pending{false};
std::atomic<bool> handler_installed{false};

[[noreturn]] void end_as_interrupted() {
  console_restore_mode();
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

BOOL WINAPI on_console_event(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && hold_depth > 0) {
    break_pending = true;
    return TRUE;
  }
  console_restore_mode();
  return FALSE;
}

}  // namespace

void install_break_handler() {
  if (handler_installed.exchange(true)) return;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void console_hold_break() {
  install_break_handler();
  ++hold_depth;
}

void console_release_break() {
  if (hold_depth == 0) return;
  if (--hold_depth > 0) return;
  if (break_pending) end_as_interrupted();
}
