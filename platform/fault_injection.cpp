// Armed faults, kept per operation as runs of call numbers [first, last].
// Call numbers count from the last clear_faults, so "the nth next call" is
// the current count plus n. The table is global, like the rest of this layer:
// the programs are single-threaded.
#include "platform/fault_injection.h"

#include <vector>

#include "platform/fault_points.h"

namespace fault_counts {

long long calls[operation_count] = {};
int armed_runs = 0;  // 0 keeps fault_point to one test

}  // namespace fault_counts

namespace {

using fault_counts::armed_runs;
using fault_counts::operation_count;

static_assert(static_cast<int>(FaultOperation::flush) + 1 == operation_count,
              "one counter for each operation");

// Wide enough that a run armed "for ever" (count INT_MAX) after many calls
// does not wrap round and end before it began.
struct ArmedRun {
  long long first;
  long long last;
  FaultKind kind;
  int code;  // for system_error
};

// The runs armed for each operation.
std::vector<ArmedRun> armed[operation_count];
int last_system_error = 0;

// Before main: a program under test takes its faults from the first call on.
const bool environment_read = (arm_faults_from_environment(), true);

std::vector<ArmedRun>& runs_of(FaultOperation operation) {
  return armed[static_cast<int>(operation)];
}

long long& calls_of(FaultOperation operation) {
  return fault_counts::calls[static_cast<int>(operation)];
}

// The kinds that only a transfer knows; any other operation simply fails.
FaultOutcome outcome_of(FaultOperation operation, FaultKind kind) {
  const bool transfers = operation == FaultOperation::read || operation == FaultOperation::write;
  const bool locks = operation == FaultOperation::lock || operation == FaultOperation::unlock;
  if (kind == FaultKind::system_error)
    return locks || transfers ? FaultOutcome::system_error : FaultOutcome::fail;
  if (!transfers) return FaultOutcome::fail;
  switch (kind) {
    case FaultKind::fail: return FaultOutcome::fail;
    case FaultKind::system_error: return FaultOutcome::system_error;
    case FaultKind::short_transfer: return FaultOutcome::short_transfer;
    case FaultKind::lock_violation: return FaultOutcome::lock_violation;
    case FaultKind::lock_violation_once: return FaultOutcome::lock_violation_once;
  }
  return FaultOutcome::fail;
}

}  // namespace

void inject_faults(FaultOperation operation, int nth, int count, FaultKind kind) {
  if (count <= 0) return;
  if (nth < 1) nth = 1;
  const long long first = calls_of(operation) + nth;
  runs_of(operation).push_back(ArmedRun{first, first + count - 1, kind, 0});
  ++armed_runs;
}

void inject_system_errors(FaultOperation operation, int nth, int count, int code) {
  inject_faults(operation, nth, count, FaultKind::system_error);
  if (count > 0) runs_of(operation).back().code = code;
}

void inject_fault(FaultOperation operation, int nth, FaultKind kind) {
  inject_faults(operation, nth, 1, kind);
}

void clear_faults() {
  for (long long& calls : fault_counts::calls) calls = 0;
  for (std::vector<ArmedRun>& runs : armed) runs.clear();
  armed_runs = 0;
}

long long fault_call_count(FaultOperation operation) { return calls_of(operation); }

int fault_system_error() { return last_system_error; }

FaultOutcome armed_fault_point(FaultOperation operation, long long call) {
  std::vector<ArmedRun>& runs = runs_of(operation);
  FaultOutcome outcome = FaultOutcome::none;
  for (std::size_t i = 0; i < runs.size();) {
    const ArmedRun run = runs[i];
    if (call >= run.first && call <= run.last && outcome == FaultOutcome::none) {
      outcome = outcome_of(operation, run.kind);
      if (outcome == FaultOutcome::system_error) last_system_error = run.code;
    }
    if (call >= run.last) {  // spent: drop it so the scan stays short
      runs.erase(runs.begin() + static_cast<long>(i));
      --armed_runs;
    } else {
      ++i;
    }
  }
  return outcome;
}
