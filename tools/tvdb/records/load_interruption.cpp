#include "tools/tvdb/records/load_interruption.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Lock-free, so that the handler may set it (and, on systems that run the
// handler on a thread of its own, the load may read it).
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interruption(int sig) {
  noted.store(sig);
  // The next one takes the default action: the technician can always end a
  // load that waits for input that never comes.
  std::signal(sig, SIG_DFL);
}

}  // namespace

void note_load_interruptions() {
  for (int sig : {SIGINT, SIGTERM}) {
    // A signal the load was started with ignored (nohup, a background job) stays ignored.
    if (std::signal(sig, on_interruption) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
}

int load_interruption() { return noted.load(); }

void end_as_interrupted() {
  const int sig = noted.load();
  if (sig == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}
