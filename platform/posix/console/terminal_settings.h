// Switching the terminal on standard input between the modes the console
// reads in, and putting its own settings back, also from signal handlers.
#pragma once

// Puts the terminal into key mode: no line buffering, no echo, CR passed
// through as CR, signals (Ctrl-C) still generated. Returns false when stdin
// is not a terminal (nothing changed).
bool terminal_enter_key_mode();
// Puts the terminal into line mode: the terminal's canonical line editing
// with echo, CR mapped to LF. Changes nothing when it is already so. Returns
// false when stdin is not a terminal.
bool terminal_enter_line_mode();
// Puts back the settings the terminal had before the last enter_*_mode.
void terminal_restore();
// Installs the handlers of the ending signals (once; a signal the program
// was started with ignored stays ignored), which restore the terminal, run
// the routine of console_on_break_end and end the program by the signal.
void terminal_install_signal_handlers();
// The routine the handlers run, or null.
void (*terminal_break_routine())();
