// What the record-walking programs say and ask on the console beyond their
// own messages: the lock notice, the key-change prompt, and key strokes.
#pragma once

#include <cstddef>

inline constexpr char lock_notice[] =
    "Record is locked! Retrying... Please idle all other registers.\n";

// Prints the lock notice when `show` is non-zero, nothing otherwise.
void show_lock_notice(int show);

// The answer buffer of the key-change prompt: the proposed number first,
// then the operator's line, cut to 11 characters.
inline constexpr std::size_t key_answer_size = 12;

// Prints "<current>  <label>  => <shown>: " and reads one line into `answer`.
// When input has already ended the answer keeps what it held.
void prompt_key_change(const char* current, const char* label, const char* shown,
                       char (&answer)[key_answer_size]);

// One key stroke without echo: its code, 13 for Enter, console_no_key
// (neither Enter nor a letter) once input has ended.
int read_key_stroke();
