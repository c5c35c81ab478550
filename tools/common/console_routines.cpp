#include "tools/common/console_routines.h"

#include <cstdio>

#include "platform/console/console.h"

void show_lock_notice(int show) {
  if (show) std::fputs(lock_notice, stdout);
}

void prompt_key_change(const char* current, const char* label, const char* shown,
                       char (&answer)[key_answer_size]) {
  std::printf("%s  %s  => %s: ", current, label, shown);
  // At the end of input the answer keeps what it held, the number the
  // caller proposed, which is then taken as the line typed.
  static_cast<void>(console_read_line(answer, key_answer_size));
}

int read_key_stroke() { return console_read_key(); }
