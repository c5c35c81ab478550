// Failure injection for tests: make the n-th next call of one kind of
// operation fail, or come back short, so that every failure path above the
// platform layer can be reached.
#pragma once

#include <cstdint>

enum class FaultOperation { open, close, seek, read, write, lock, unlock, flush };

enum class FaultKind {
  fail,   // the call reports failure (-1)
  short_transfer,  // reads and writes transfer half of what was asked (at least one byte less)
  // Lock and unlock fail as the system does with the given error; reads and
  // writes see every system transfer of the call fail with it (a lost
  // network drive: os_transfer_drive_lost; another handle's lock: the wait);
  // the others simply fail.
  system_error,
  // Reads and writes only: every system transfer the call makes is refused
  // as the system refuses one over a byte another handle holds locked
  // (ERROR_LOCK_VIOLATION; EACCES from a network share), so the call waits
  // its bounded time and reports os_transfer_locked.
  lock_violation,
  // Reads and writes only: the call's first system transfer is refused that
  // way, the others go through: a read-ahead fill falls back to the bytes
  // asked for, a plain transfer succeeds after one pause.
  lock_violation_once,
};

// The nth call (1 = the very next) of the operation fails in the given way.
// Several faults may be armed at once.
void inject_fault(FaultOperation operation, int nth, FaultKind kind = FaultKind::fail);
// Every call of the operation from the nth on fails, `count` times in a row.
void inject_faults(FaultOperation operation, int nth, int count, FaultKind kind = FaultKind::fail);
// Every lock, unlock, read or write call from the nth on fails, `count`
// times in a row, as if the system had refused it with `code` (an errno
// value; a GetLastError code on Windows: os_error_code gives the code of a
// name), so that the way this layer tells a busy byte from a lost drive is
// what the test reaches.
void inject_system_errors(FaultOperation operation, int nth, int count, int code);
void clear_faults();
// The code of a system error by its name ("ESTALE"; on Windows
// "ERROR_NETNAME_DELETED"), or 0 when this system has no such error among
// those the tests use.
int os_error_code(const char* name);

// Programs run by the tests arm their faults from the environment at
// start-up: TV_TEST_FAULTS holds entries "operation:nth:count:kind" separated
// by commas, with operation one of open, close, seek, read, write, lock,
// unlock, flush; count 0 for every call from the nth on; kind fail, short or
// the name of a system error. A value that cannot be read ends the program
// with a message, so that a test never runs without the faults it meant.
void arm_faults_from_environment();
// How many calls of the operation were made since the last clear_faults.
long long fault_call_count(FaultOperation operation);
