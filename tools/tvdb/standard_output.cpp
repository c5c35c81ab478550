#include "tools/tvdb/standard_output.h"

#include <cstdio>

bool write_standard_output(const void* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, stdout) == count;
}

bool finish_standard_output() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }
