/*
 * Gates every flush of the layer: a request passes the fault point and the deferral flag, then
 * runs the hook and the system's flush_everything. The flag, the hook and the two counters are
 * shared by the whole program.
 */
#include "platform/flush_deferral.h"

#include "platform/fault_points.h"
#include "platform/flush_bookkeeping.h"
#include "platform/flush_hold.h"
#include "platform/os_files.h"
#include "platform/os_handle.h"

namespace {

bool deferred = false;
int data_syncs = 0;   // files put on disk, by either call
int written_out = 0;  // of those, files whose pages were only written out
void (*before_flush)() = nullptr;

void flush_with_hook() {
  if (before_flush != nullptr) before_flush();
  flush_everything();
}

}  // namespace

bool flush_is_deferred() { return deferred; }

bool os_flushes_deferred() { return deferred; }

void os_set_before_flush(void (*hook)()) { before_flush = hook; }

void count_data_sync() { ++data_syncs; }

void count_written_out() { ++written_out; }

void os_flush_written_files() {
  // Asked before the deferral is looked at, so a flush that is deferred meets its fault point too.
  if (fault_point(FaultOperation::flush) != FaultOutcome::none) return;  // nothing flushed
  if (deferred) return;
  flush_with_hook();
}

void os_set_flush_deferred(bool defer) {
  if (deferred && !defer) {
    // Cleared first, so that the hook and flush_everything already see flushes as no longer
    // deferred. Ending a deferral that never began flushes nothing.
    deferred = false;
    flush_with_hook();
    return;
  }
  deferred = defer;
}

int os_files_awaiting_flush() {
  int count = static_cast<int>(kept_file_count());
  for_each_handle([&count](OsHandle& entry) {
    if (entry.written) ++count;
  });
  return count;
}

int os_data_syncs() { return data_syncs; }

int os_files_written_out() { return written_out; }
