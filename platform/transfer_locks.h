// What the transfers of both systems share when they meet another handle's
// lock: how long they wait for it, and the lock violations a test injects.
#pragma once

#include <climits>
#include <cstdint>

#include "platform/fault_points.h"

// A transfer refused over a locked byte is tried again for this long. The
// locks in the way are mostly held for the moment of one update (a header or
// a node) and go within milliseconds; a record lock an operator keeps while
// editing goes only when the operator is done, and the caller's own retries
// (with the lock notice) wait for that. A second is what the file sharing of
// the DOS networks gave a transfer before it reported the violation.
constexpr std::int64_t lock_violation_patience_ms = 1000;

// The pause before the next attempt: short at first, for a lock that is about
// to go, then 20 ms, so a long wait costs some fifty attempts.
inline int lock_violation_pause_ms(int attempt) {
  return attempt < 5 ? 1 << attempt : 20;  // 1, 2, 4, 8, 16, then 20 ms
}

// The lock violations injected into the transfer in progress (fault
// injection of FaultKind::lock_violation and lock_violation_once): each
// system transfer of the call takes one before it calls the system. The
// programs are single-threaded, and so is this.
struct InjectedLockViolations {
  int remaining = 0;

  void arm(FaultOutcome fault) {
    remaining = fault == FaultOutcome::lock_violation        ? INT_MAX
                : fault == FaultOutcome::lock_violation_once ? 1
                                                             : 0;
  }
  // Whether this system transfer is to be refused as over a locked byte.
  bool take() {
    if (remaining == 0) return false;
    if (remaining != INT_MAX) --remaining;
    return true;
  }
};
