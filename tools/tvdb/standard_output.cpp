#include "tools/tvdb/standard_output.h"

#include <cstdio>

#include "platform/process.h"

bool write_standard_output(const void* bytes, std::size_t count) {
  // Anything printed through stdio goes first, in order.
  if (std::fflush(stdout) != 0) return false;
  return os_write_standard_output(bytes, count);
}

bool finish_standard_output() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }
