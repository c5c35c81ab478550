// The SIGBUS guard of copies from a mapping. copy_from_mapping marks the
// thread as copying (a thread-local pointer to where to jump back) and the
// handler, finding the mark, jumps back out of the copy; a SIGBUS anywhere
// else goes to whatever handled it before us (the default: the program
// ends, as it would have without us).
//
// The jump point is taken with sigsetjmp(.., 0), which saves no signal mask
// and so costs no system call per copy; the handler is installed with
// SA_NODEFER so that SIGBUS is not left blocked after the jump (a second
// fault while it is blocked would end the program on the spot).
#include "platform/posix/mapped_copy.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

thread_local sigjmp_buf* volatile copy_in_progress = nullptr;

struct sigaction before_us {};

void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  sigjmp_buf* back = copy_in_progress;
  if (back != nullptr) {
    copy_in_progress = nullptr;
    siglongjmp(*back, 1);
  }
  // Not ours: hand it to the handler we replaced. A fault of the program
  // itself comes again as soon as we return, now to that handler; a signal
  // sent by someone else is sent again.
  if ((before_us.sa_flags & SA_SIGINFO) != 0) {
    if (before_us.sa_sigaction != nullptr) {
      before_us.sa_sigaction(signal_number, info, context);
      return;
    }
  } else if (before_us.sa_handler != SIG_DFL && before_us.sa_handler != SIG_IGN) {
    before_us.sa_handler(signal_number);
    return;
  }
  sigaction(SIGBUS, &before_us, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(SIGBUS);
}

bool install() {
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, &before_us) == 0;
}

}  // namespace

bool guard_mapped_copies() {
  static const bool installed = install();
  return installed;
}

// The probe is read after the copy: a cut that came before the probe's read
// is then seen, whenever during the copy it came.
bool copy_from_mapping(void* to, const void* from, std::size_t count, const void* probe) {
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) return false;
  copy_in_progress = &back;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, count);
  if (probe != nullptr) (void)*static_cast<const volatile std::uint8_t*>(probe);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy_in_progress = nullptr;
  return true;
}

bool mapped_byte_readable(const void* at) {
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) return false;
  copy_in_progress = &back;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  (void)*static_cast<const volatile std::uint8_t*>(at);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy_in_progress = nullptr;
  return true;
}

bool examine_mapping(const void* from, void (*examine)(const std::uint8_t* bytes, void* context),
                     void* context, const void* probe) {
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) return false;
  copy_in_progress = &back;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  examine(static_cast<const std::uint8_t*>(from), context);
  if (probe != nullptr) (void)*static_cast<const volatile std::uint8_t*>(probe);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy_in_progress = nullptr;
  return true;
}
