// What the console's reading of keys and lines (console_input.cpp, the same
// on every system) asks of each system's console_input.cpp: whether standard
// input is a terminal or console, switching it between key mode and line
// mode and back, and its bytes.
#pragma once

// Called before every read: what the system must have in place first (the
// break handler on Windows).
void console_before_read();
// Puts standard input into key mode (no line editing, no echo) or line mode
// (the system's own line editing with echo); false, with nothing changed,
// when standard input is no terminal or console (a pipe, a file).
bool console_enter_key_mode();
bool console_enter_line_mode();
// Puts back the mode standard input had before the last enter.
void console_leave_mode();
// In key mode: the byte of the next key stroke. In line mode: the next
// character of the line, the line ending in one CR or LF; -1 at the end of
// input.
int console_key_byte();
int console_line_byte();
// One byte of standard input read as a pipe or file, never buffered; -1 at
// its end or on an error that will not go away.
int console_stream_byte();
