// The break key on a console. Windows calls the handler on a thread of its
// own. Not held, the handler puts the operator's console mode back, runs
// the program's last routine (console_on_break_end) and passes the event
// on, so that the system ends the program the way it ends any interrupted
// program (exit status STATUS_CONTROL_C_EXIT), never as a success. Held, it
// notes the break and swallows it; the release that ends the outermost hold
// then ends the program the same way.
#include <windows.h>

#include <atomic>

#include "platform/console/console.h"
#include "platform/windows/console/console_mode.h"

namespace {

std::atomic<int> hold_depth{0};
std::atomic<bool> break_pending{false};
std::atomic<bool> handler_installed{false};
std::atomic<void (*)()> break_routine{nullptr};

// The program's last routine, once.
void run_break_routine() {
  if (void (*routine)() = break_routine.exchange(nullptr)) routine();
}

[[noreturn]] void end_as_interrupted() {
  console_restore_mode();
  run_break_routine();
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

BOOL WINAPI on_console_event(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && hold_depth > 0) {
    break_pending = true;
    return TRUE;
  }
  console_restore_mode();
  run_break_routine();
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

void console_on_break_end(void (*routine)()) {
  break_routine.store(routine);
  if (routine != nullptr) install_break_handler();
}

void console_write_error_now(const char* text, std::size_t length) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    const DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
    if (!WriteFile(error, text, chunk, &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}
