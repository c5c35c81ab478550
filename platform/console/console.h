// The console as the maintenance programs see it: single key strokes, whole
// lines, and the break key (Ctrl-C).
//
// On a terminal a key stroke is read at once, without echo and without
// waiting for Enter, and Enter gives 13; a line is read with the terminal's
// own echo and line editing. The terminal's settings are put back before every
// read returns and on every way out of the program that a signal can cause
// (Ctrl-C, Ctrl-\, hang-up, termination; Ctrl-Z suspends with the settings
// restored and takes them up again on resumption).
//
// When standard input is not a terminal (a pipe or a file), keys and lines
// come from the same unbuffered stream, read one byte at a time with read(2)
// on descriptor 0, so that nothing read ahead swallows the next answer. A key
// is one byte; CR and LF are both Enter (13). A CR followed directly by an LF
// counts as one Enter: the key or line read that ends at the CR consumes only
// the CR, and the next read of either kind drops the LF that follows it.
// (On a terminal this rule does not apply: there Enter never sends the pair.)
//
// The break key ends the program the way an interrupted DOS program ends: it
// does not return to the caller. The terminal is restored first, then the
// process is ended by the signal itself (so a calling shell sees an
// interrupted program, status 128 + SIGINT), not by exit code 0.
#pragma once

#include <cstddef>

// The key code of Enter.
inline constexpr int console_enter = 13;
// What console_read_key returns when input has ended (or cannot be read):
// neither Enter nor a letter, so every question takes its "no" answer.
inline constexpr int console_no_key = -1;

// Flushes standard output, then waits for one key stroke and returns its
// code (0..255; CR and LF as 13), or console_no_key at the end of input.
[[nodiscard]] int console_read_key();

// Flushes standard output, then reads one line into `buffer` (`size` bytes,
// the NUL included). The line end is not stored; characters beyond size - 1
// are read and dropped up to the line end. Returns 1 when a line was read
// (an empty one too), 0 when input ended before any character could be read;
// then the buffer keeps its previous contents.
[[nodiscard]] int console_read_line(char* buffer, std::size_t size);

// Holds back the break key (and the other terminating signals) until the
// matching console_release_break, so that a program is never ended between
// the parts of one update. A signal that arrives meanwhile takes effect at the
// release. Pairs may nest.
void console_hold_break();
void console_release_break();

// A routine to run when the break key (or, on POSIX, a hang-up, Ctrl-\ or a
// termination signal) ends the program: the place for its last line on
// standard error, such as how far a walk came. It runs in the signal handler
// (POSIX) or on the system's handler thread (Windows), after the terminal is
// restored and just before the program ends, and never while the break is
// held: an update in progress is finished first, and the routine runs at its
// release. So it may only read values that are safe to read there (atomics)
// and write with console_write_error_now. A null routine removes it. From the
// first call on, those signals end the program through this layer even when
// standard input is no terminal.
void console_on_break_end(void (*routine)());

// Writes the bytes to standard error at once, unbuffered, with no stdio:
// safe inside the routine above.
void console_write_error_now(const char* text, std::size_t length);
