// The check that every platform operation makes before it touches the
// operating system: has a test armed a fault for this call?
#pragma once

#include "platform/fault_injection.h"

enum class FaultOutcome { none, fail, short_transfer, system_error, lock_violation, lock_violation_once };

// The error code of the last system_error outcome.
int fault_system_error();

// The counters behind fault_point, kept here so that the check costs the
// callers a counter increment and one test while nothing is armed (a walk
// passes two fault points a record).
namespace fault_counts {
constexpr int operation_count = 8;
extern long long calls[operation_count];  // since the last clear_faults, per operation; 64 bits, so a long run never wraps
extern int armed_runs;              // over all operations
}  // namespace fault_counts

// The look-up through the armed runs for the call numbered `call`.
FaultOutcome armed_fault_point(FaultOperation operation, long long call);

// Counts the call of the operation and says whether it is to fail.
inline FaultOutcome fault_point(FaultOperation operation) {
  const long long call = ++fault_counts::calls[static_cast<int>(operation)];
  if (fault_counts::armed_runs == 0) [[likely]] return FaultOutcome::none;
  return armed_fault_point(operation, call);
}

// The count a short transfer moves instead of `count`: half, and at least one
// byte less than asked.
inline unsigned short_count(unsigned count) { return count / 2; }
