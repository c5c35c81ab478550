// The bytes of key strokes and lines from a Windows console, or from a pipe
// or file on standard input, for the reading that every system shares
// (platform/console/console_input.cpp, console_system.h).
#include <windows.h>

#include <cstdio>

#include "platform/console/console_bytes.h"
#include "platform/console/console_system.h"
#include "platform/windows/console/console_mode.h"
#include "platform/windows/console/key_codes.h"

namespace {

// A console that cannot be read is not the end of input: taken for one,
// every question would get its "no" answer without anyone at the keyboard.
// The program ends as after a break (the database is never in the middle of
// an update while a key or line is read), and says why.
[[noreturn]] void console_read_failed() {
  const DWORD error = GetLastError();
  console_restore_mode();
  std::fflush(stdout);
  std::fprintf(stderr, "the console cannot be read (system error %lu)\n",
               static_cast<unsigned long>(error));
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

constexpr int esc = 27;
// What DOS gave first for a key without a character: 0 for the function
// keys, 0xE0 for the cursor block. Only that byte is given: the scan code
// DOS gave next would answer the question after this one.
constexpr int function_key = 0;
constexpr int cursor_key = 0xE0;

// Keys that only change what another key gives, or toggle a state.
bool modifier_only(WORD key) {
  switch (key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT:
    case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL: case VK_LWIN: case VK_RWIN: case VK_APPS:
      return true;
    default:
      return false;
  }
}

}  // namespace

int console_key_code(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return console_no_key;
  // Esc by its key: some consoles (Wine's) give it no character.
  if (key.wVirtualKeyCode == VK_ESCAPE) return esc;
  if (key.uChar.AsciiChar != 0) return static_cast<unsigned char>(key.uChar.AsciiChar);
  if (modifier_only(key.wVirtualKeyCode) || key.wVirtualKeyCode == 0) return console_no_key;
  return (key.dwControlKeyState & ENHANCED_KEY) != 0 ? cursor_key : function_key;
}

namespace {

// One key stroke from the console: the first key going down that is more
// than a shift or lock key.
int read_console_key(HANDLE input) {
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputA(input, &record, 1, &n)) console_read_failed();
    if (n != 1 || record.EventType != KEY_EVENT) continue;
    const int code = console_key_code(record.Event.KeyEvent);
    if (code != console_no_key) return code;
  }
}

// One character of the line the console's own editing delivers; the line
// ends with CR LF. -1 when the console gave nothing (Ctrl-Z at the start of
// a line: the end of input).
int read_console_byte(HANDLE input) {
  char c;
  DWORD n = 0;
  if (!ReadConsoleA(input, &c, 1, &n, nullptr)) console_read_failed();
  if (n != 1) return -1;
  return static_cast<unsigned char>(c);
}

}  // namespace

// A pipe or file on standard input: a closed pipe reports its end as an
// error.
int console_stream_byte() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
  unsigned char byte;
  DWORD n = 0;
  if (!ReadFile(input, &byte, 1, &n, nullptr) || n != 1) return -1;
  return byte;
}

void console_before_read() { install_break_handler(); }

namespace {

// The console entered by the last console_enter_*_mode.
HANDLE entered = nullptr;

}  // namespace

bool console_enter_key_mode() {
  entered = console_input_handle();
  if (entered != nullptr) console_enter_key_mode(entered);
  return entered != nullptr;
}

bool console_enter_line_mode() {
  entered = console_input_handle();
  if (entered != nullptr) console_enter_line_mode(entered);
  return entered != nullptr;
}

void console_leave_mode() { console_restore_mode(); }

int console_key_byte() { return read_console_key(entered); }

// The LF after a CR ends the line: the CR is passed over.
int console_line_byte() {
  for (;;) {
    const int byte = read_console_byte(entered);
    if (byte != console_cr) return byte;
  }
}
