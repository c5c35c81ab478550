#include "tools/solo/parameter_swap.h"

#include "platform/file_failure.h"
#include "platform/named_files.h"
#include "platform/os_files.h"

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
  const int handle = os_file_open_reading(name);
  if (handle < 0) return;
  os_file_sync(handle);
  os_file_close(handle);
}

}  // namespace

void swap_parameter_files() {
  for (const Swap& swap : swaps) {
    flush_file(swap.replacement);
    if (os_file_replace(swap.replacement, swap.current) == 0) continue;
    if (os_last_file_failure().kind == FileFailure::no_such_file) os_file_remove(swap.current);
  }
  os_sync_directory_of(swaps[0].current);
}
