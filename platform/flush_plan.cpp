#include "platform/flush_plan.h"

namespace {

bool may_write_out(const FlushCandidate& file) {
  return file.written && file.overwrites_in_place && file.allocation_proven && file.within_synced_length;
}

}  // namespace

void plan_flush(const FlushCandidate* files, std::size_t count, FlushCall* calls) {
  bool any_sync = false;
  std::size_t last_written = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (!files[i].written) {
      calls[i] = FlushCall::none;
      continue;
    }
    last_written = i;
    calls[i] = may_write_out(files[i]) ? FlushCall::write_out : FlushCall::data_sync;
    if (calls[i] == FlushCall::data_sync) any_sync = true;
  }
  // Written-out pages are only durable after a cache flush, which only a
  // data sync brings.
  if (!any_sync && last_written < count) calls[last_written] = FlushCall::data_sync;
}
