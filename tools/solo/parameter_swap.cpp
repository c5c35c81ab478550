#include "tools/solo/parameter_swap.h"

#include <cstdio>
#include <string>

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

enum class Flush { no_replacement, on_disk, failed };

std::string last_failure() { return file_failure_text(os_last_file_failure()); }

// The prepared replacements were written by someone else, perhaps moments
// ago; their data must be on the disk before the rename makes them current,
// or a crash could leave the name holding an empty file.
Flush flush_replacement(const Swap& swap) {
  const int handle = os_file_open_reading(swap.replacement);
  if (handle < 0) {
    if (os_last_file_failure().kind == FileFailure::no_such_file) return Flush::no_replacement;
    std::fprintf(stderr, "tvsolo: cannot flush %s: %s; %s is kept\n", swap.replacement,
                 last_failure().c_str(), swap.current);
    return Flush::failed;
  }
  const bool synced = os_file_sync(handle) == 0;
  // Nothing was written through this handle, so its close cannot lose data.
  static_cast<void>(os_file_close(handle));
  if (!synced) {
    std::fprintf(stderr, "tvsolo: cannot flush %s: the system could not put it on disk; %s is kept\n",
                 swap.replacement, swap.current);
    return Flush::failed;
  }
  return Flush::on_disk;
}

}  // namespace

void swap_parameter_files() {
  for (const Swap& swap : swaps) {
    switch (flush_replacement(swap)) {
      case Flush::failed: continue;
      case Flush::no_replacement:
        // Nothing to put in its place; a file that is not there either is
        // what was wanted.
        static_cast<void>(os_file_remove(swap.current));
        continue;
      case Flush::on_disk: break;
    }
    if (os_file_replace(swap.replacement, swap.current) != 0)
      std::fprintf(stderr, "tvsolo: cannot put %s in place of %s: %s; %s is kept\n",
                   swap.replacement, swap.current, last_failure().c_str(), swap.current);
  }
  // The renames are done by now and cannot be taken back; the operator is
  // told that they may not survive a crash.
  if (os_sync_directory_of(swaps[0].current) != 0)
    std::fprintf(stderr, "tvsolo: cannot flush the directory of %s: %s; the new parameter files "
                 "may not survive a crash\n", swaps[0].current, last_failure().c_str());
}
