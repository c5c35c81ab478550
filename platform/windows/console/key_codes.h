// The key code a console key event gives, as a key stroke of console.h.
#pragma once

#include <windows.h>

// The code of a key going down: its character; 27 for Esc whatever character
// the console gives it; for a key without a character DOS's first byte, 0
// (function keys) or 0xE0 (cursor keys), so that it counts as "any key".
// console_no_key for a key going up and for shift, control, alt and the lock
// keys, which are no key stroke of their own.
int console_key_code(const KEY_EVENT_RECORD& key);
