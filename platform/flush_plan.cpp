#include "platform/flush_plan.h"

namespace {

bool may_write_out(const FlushCandidate& file) {
  return file.written && file.overwrites_in_place && file.allocation_proven && file.within_synced_length;
}

}  // namespace

void plan_flush(const FlushCandidate* files, std::size_t count, FlushCall* calls) {
  for (std::size_t i = 0; i < count; ++i)
    calls[i] = !files[i].written        ? FlushCall::none
               : may_write_out(files[i]) ? FlushCall::write_out
                                         : FlushCall::data_sync;
  // Written-out pages are only durable after a cache flush of their disk,
  // which only a data sync of a file on it brings. The few files of a flush
  // are compared pairwise.
  for (std::size_t i = count; i-- > 0;) {
    if (calls[i] != FlushCall::write_out) continue;
    bool synced_there = false;
    for (std::size_t j = 0; j < count && !synced_there; ++j)
      synced_there = calls[j] == FlushCall::data_sync && files[j].device == files[i].device;
    if (!synced_there) calls[i] = FlushCall::data_sync;  // the last one written there
  }
}
