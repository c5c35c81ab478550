// The check that every platform operation makes before it touches the
// operating system: has a test armed a fault for this call?
#pragma once

#include "platform/fault_injection.h"

enum class FaultOutcome { none, fail, short_transfer };

// Counts the call of the operation and says whether it is to fail. Costs a
// counter increment and one test while nothing is armed.
FaultOutcome fault_point(FaultOperation operation);

// The count a short transfer moves instead of `count`: half, and at least one
// byte less than asked.
inline unsigned short_count(unsigned count) { return count / 2; }
