// Armed faults, kept per operation as runs of call numbers [first, last].
// Call numbers count from the last clear_faults, so "the nth next call" is
// the current count plus n. The table is global, like the rest of this layer:
// the programs are single-threaded.
#include "platform/fault_injection.h"

#include <vector>

#include "platform/fault_points.h"

namespace {

constexpr int operation_count = 8;

// Wide enough that a run armed "for ever" (count INT_MAX) after many calls
// does not wrap round and end before it began.
struct ArmedRun {
  long long first;
  long long last;
  FaultKind kind;
};

struct OperationFaults {
  int calls = 0;
  std::vector<ArmedRun> runs;
};

OperationFaults faults[operation_count];
int armed_runs = 0;  // over all operations; 0 keeps fault_point to one test

OperationFaults& faults_of(FaultOperation operation) {
  return faults[static_cast<int>(operation)];
}

}  // namespace

void inject_faults(FaultOperation operation, int nth, int count, FaultKind kind) {
  if (count <= 0) return;
  if (nth < 1) nth = 1;
  OperationFaults& f = faults_of(operation);
  const long long first = static_cast<long long>(f.calls) + nth;
  f.runs.push_back(ArmedRun{first, first + count - 1, kind});
  ++armed_runs;
}

void inject_fault(FaultOperation operation, int nth, FaultKind kind) {
  inject_faults(operation, nth, 1, kind);
}

void clear_faults() {
  for (OperationFaults& f : faults) {
    f.calls = 0;
    f.runs.clear();
  }
  armed_runs = 0;
}

int fault_call_count(FaultOperation operation) { return faults_of(operation).calls; }

FaultOutcome fault_point(FaultOperation operation) {
  OperationFaults& f = faults_of(operation);
  int call = ++f.calls;
  if (armed_runs == 0) return FaultOutcome::none;

  FaultOutcome outcome = FaultOutcome::none;
  for (std::size_t i = 0; i < f.runs.size();) {
    const ArmedRun run = f.runs[i];
    if (call >= run.first && call <= run.last && outcome == FaultOutcome::none) {
      bool transfers = operation == FaultOperation::read || operation == FaultOperation::write;
      outcome = (run.kind == FaultKind::short_transfer && transfers) ? FaultOutcome::short_transfer
                                                                       : FaultOutcome::fail;
    }
    if (call >= run.last) {  // spent: drop it so the scan stays short
      f.runs.erase(f.runs.begin() + static_cast<long>(i));
      --armed_runs;
    } else {
      ++i;
    }
  }
  return outcome;
}
