// The break key and the other console events that end a program. Windows
// calls the handler on a thread of its own.
//
// Ctrl-C and Ctrl-Break, not held, put the operator's console mode back, run
// the program's last routine (console_on_break_end) and end the program at
// once with STATUS_CONTROL_C_EXIT, never as a success.
// The handler ends it itself rather than pass the event on: what the system
// does with an event no handler took differs between systems (Wine ends the
// program with status 0). Held, the break is noted and swallowed; the release
// that ends the outermost hold ends the program the same way.
//
// Closing the console window, logging off and shutting down cannot be
// swallowed: the system ends the program once the handler returns (or after
// a few seconds at most). Held, the handler therefore waits on its thread
// until the update that holds the break has come to its release, then ends
// the program; the main thread's release may get there first. Not held, the
// program ends at once, as for the break key.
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

bool is_break(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

BOOL WINAPI on_console_event(DWORD event) {
  if (hold_depth > 0) {
    break_pending = true;
    if (is_break(event)) return TRUE;
    // Close, logoff or shutdown: returning would end the program now.
    while (hold_depth > 0) Sleep(5);
  }
  end_as_interrupted();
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
