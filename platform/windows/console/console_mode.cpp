#include "platform/windows/console/console_mode.h"

#include <atomic>

namespace {

// The operator's mode, taken before we change anything; changed tells the
// break handler (another thread) whether there is anything to put back.
std::atomic<DWORD> saved_mode{0};
std::atomic<HANDLE> changed_input{nullptr};

void apply(HANDLE input, DWORD wanted) {
  DWORD now = 0;
  if (!GetConsoleMode(input, &now) || now == wanted) return;
  install_break_handler();
  saved_mode = now;
  changed_input = input;  // before the change, so that a break between the two restores
  if (!SetConsoleMode(input, wanted)) changed_input = nullptr;
}

}  // namespace

HANDLE console_input_handle() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode))
    return nullptr;
  return input;
}

void console_enter_key_mode(HANDLE input) {
  DWORD now = 0;
  if (!GetConsoleMode(input, &now)) return;
  apply(input, (now & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                   ENABLE_PROCESSED_INPUT);
}

void console_enter_line_mode(HANDLE input) {
  DWORD now = 0;
  if (!GetConsoleMode(input, &now)) return;
  apply(input, now | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
}

void console_restore_mode() {
  HANDLE input = changed_input.exchange(nullptr);
  if (input != nullptr) SetConsoleMode(input, saved_mode);
}
