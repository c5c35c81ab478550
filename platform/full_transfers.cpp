#include "platform/full_transfers.h"

#include <chrono>

#include "platform/os_files.h"
#include "platform/system_transfers.h"
#include "platform/transfer_locks.h"

namespace {

// Lock violations a test injected into the transfer in progress.
InjectedLockViolations injected_violations;
// The system error a test injected into it (0: none).
int injected_error = 0;

// The wait of one transfer for another handle's lock in its way: true after
// a pause while the patience lasts, false once it is used up.
class LockWait {
 public:
  bool pause() {
    const auto now = std::chrono::steady_clock::now();
    if (attempts_ == 0) started_ = now;
    if (now - started_ >= std::chrono::milliseconds(lock_violation_patience_ms)) return false;
    pause_transfer_ms(lock_violation_pause_ms(attempts_++));
    return true;
  }

 private:
  int attempts_ = 0;
  std::chrono::steady_clock::time_point started_{};
};

// The injected faults in front of the system's transfer: such a transfer
// fails as the system's own would.
template <typename Transfer>
SystemTransfer injected_or(const OsHandle& entry, Transfer transfer) {
  if (injected_error != 0) return {transfer_error_end(entry, injected_error), 0};
  if (injected_violations.take()) return {TransferEnd::lock_violation, 0};
  return transfer();
}

// The loop of read_fully and write_fully over one system transfer.
template <typename Transfer>
long transfer_fully(const OsHandle& entry, std::uint32_t count, OnLock on_lock, Transfer transfer) {
  std::uint32_t done = 0;
  LockWait wait;
  while (done < count) {
    const SystemTransfer step = injected_or(entry, [&] { return transfer(done); });
    switch (step.end) {
      case TransferEnd::moved:
        if (step.count == 0) return static_cast<long>(done);  // end of file
        done += step.count;
        continue;
      case TransferEnd::end_of_file: return static_cast<long>(done);
      case TransferEnd::interrupted: continue;
      case TransferEnd::lock_violation:
        if (on_lock == OnLock::wait && wait.pause()) continue;
        return os_transfer_locked;
      // A lost drive ends the transfer whatever moved before it: the rest
      // will not come, and a short count would read as the end of the file.
      case TransferEnd::drive_lost: return os_transfer_drive_lost;
      case TransferEnd::failed: return done > 0 ? static_cast<long>(done) : -1;
    }
  }
  return static_cast<long>(done);
}

}  // namespace

long read_fully(OsHandle& entry, std::uint8_t* buffer, std::uint32_t count, std::uint64_t offset,
                OnLock on_lock) {
  return transfer_fully(entry, count, on_lock, [&](std::uint32_t done) {
    return system_read(entry, buffer + done, count - done, offset + done);
  });
}

long write_fully(OsHandle& entry, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint64_t offset) {
  return transfer_fully(entry, count, OnLock::wait, [&](std::uint32_t done) {
    return system_write(entry, buffer + done, count - done, offset + done);
  });
}

void arm_transfer_faults(FaultOutcome fault) {
  injected_violations.arm(fault);
  injected_error = fault == FaultOutcome::system_error ? fault_system_error() : 0;
}
