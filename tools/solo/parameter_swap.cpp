#include "tools/solo/parameter_swap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

struct Swap {
  const char* current;
  const char* replacement;
};

constexpr Swap swaps[] = {
    {"ZK$.P", "ZK$.PP"},         {"POS.P", "POS.PP"}, {"ZK$HOST.P", "ZK$HOST.PP"},
    {"ZK$UPDAT.P", "ZK$UPDAT.PP"}, {"RSI.P", "RSI.PP"},
};

// The prepared replacements were written by someone else, perhaps moments
// ago; their data must be on the disk before the rename makes them current.
void flush_file(const char* name) {
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void flush_directory() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void swap_parameter_files() {
  for (const Swap& swap : swaps) {
    flush_file(swap.replacement);
    if (std::rename(swap.replacement, swap.current) == 0) continue;
    if (errno == ENOENT) ::unlink(swap.current);
  }
  flush_directory();
}
