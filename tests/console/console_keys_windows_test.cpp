// What a console key event counts as: Esc by its key whatever character the
// console gives it, keys without a character as DOS's first byte (so that
// they are "any key"), and neither key-ups nor shift or lock keys at all.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "platform/windows/console/key_codes.h"

namespace {

KEY_EVENT_RECORD key(WORD virtual_key, char character, DWORD state = 0, BOOL down = TRUE) {
  KEY_EVENT_RECORD event{};
  event.bKeyDown = down;
  event.wRepeatCount = 1;
  event.wVirtualKeyCode = virtual_key;
  event.uChar.AsciiChar = character;
  event.dwControlKeyState = state;
  return event;
}

TEST(ConsoleKeys, EveryKeyDownButShiftAndLockKeysIsAKey) {
  struct Case {
    const char* what;
    KEY_EVENT_RECORD event;
    int code;
  };
  const Case cases[] = {
      {"a letter", key('A', 'a'), 'a'},
      {"Enter", key(VK_RETURN, '\r'), '\r'},
      {"Esc with no character (Wine)", key(VK_ESCAPE, 0), 27},
      {"Esc with its character", key(VK_ESCAPE, 27), 27},
      {"a byte above 127", key('U', static_cast<char>(0x9A)), 0x9A},
      {"F1", key(VK_F1, 0), 0},
      {"F12", key(VK_F12, 0), 0},
      {"an arrow", key(VK_UP, 0, ENHANCED_KEY), 0xE0},
      {"Delete of the cursor block", key(VK_DELETE, 0, ENHANCED_KEY), 0xE0},
      {"a key going up", key('A', 'a', 0, FALSE), console_no_key},
      {"Esc going up", key(VK_ESCAPE, 0, 0, FALSE), console_no_key},
      {"Shift", key(VK_SHIFT, 0, SHIFT_PRESSED), console_no_key},
      {"Control", key(VK_CONTROL, 0, LEFT_CTRL_PRESSED), console_no_key},
      {"Alt", key(VK_MENU, 0, LEFT_ALT_PRESSED), console_no_key},
      {"Caps Lock", key(VK_CAPITAL, 0), console_no_key},
      {"Num Lock", key(VK_NUMLOCK, 0, ENHANCED_KEY), console_no_key},
      {"the Windows key", key(VK_LWIN, 0, ENHANCED_KEY), console_no_key},
  };
  for (const Case& c : cases) EXPECT_EQ(console_key_code(c.event), c.code) << c.what;
}

}  // namespace
