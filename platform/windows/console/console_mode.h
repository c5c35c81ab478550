// Switching the console on standard input between the modes the console reads
// in, putting the operator's mode back, and the break-key handler that must
// do so before the program ends.
#pragma once

#include <windows.h>

// The console input handle, or null when standard input is not a console (a
// pipe, a file, nothing).
HANDLE console_input_handle();
// Key mode: no line input, no echo, Ctrl-C still processed by the system.
void console_enter_key_mode(HANDLE input);
// Line mode: the console's own line editing with echo.
void console_enter_line_mode(HANDLE input);
// Puts back the mode the console had before the last enter_*_mode. Also
// called from the break handler's thread.
void console_restore_mode();

// Installs the handler for Ctrl-C and Ctrl-Break (once; later calls do
// nothing). It restores the console and lets the system end the program,
// except while the break is held (console_hold_break).
void install_break_handler();
