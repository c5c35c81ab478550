#include "platform/os_file_examine.h"

#include <algorithm>

#include "platform/fault_points.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/mapped_copy.h"
#include "platform/posix/mapped_view.h"

namespace {

// The handle's entry when its mapping may hand out bytes in place: a handle
// nobody else may write, mapped.
OsHandle* mapped_entry(int handle) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr || entry->mode == ShareMode::shared || entry->mapped == nullptr) return nullptr;
  return entry;
}

struct RunCall {
  ExamineRun examine = nullptr;
  void* context = nullptr;
  MappedRun run;
};

void run_examine(const std::uint8_t* bytes, void* call_context) {
  RunCall& call = *static_cast<RunCall*>(call_context);
  call.run.bytes = bytes;
  call.examine(call.run, call.context);
}

}  // namespace

int os_file_examine_in_place(int handle, std::uint64_t position, std::uint32_t count, ExamineBytes examine,
                             void* context) {
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr || entry->mode == ShareMode::shared || count == 0 || examine == nullptr)
    return os_examine_not_held;
  if (!mapping_vouches_for(*entry, position + count)) return os_examine_not_held;
  // A short transfer of a read ends as its failure does one layer up.
  const FaultOutcome fault = fault_point(FaultOperation::read);
  if (fault == FaultOutcome::fail || fault == FaultOutcome::short_transfer) return os_examine_failed;
  if (examine_mapping(entry->mapped + position, examine, context, entry->probe)) return os_examined;
  mapping_found_cut(*entry);
  return os_examine_not_held;
}

int os_file_examine_run(int handle, ExamineRun examine, void* context) {
  // With a fault armed every read goes through its own fault point, in order.
  if (fault_counts::armed_runs != 0 || examine == nullptr) return os_examine_not_held;
  OsHandle* entry = mapped_entry(handle);
  if (entry == nullptr) return os_examine_not_held;
  RunCall call;
  call.examine = examine;
  call.context = context;
  // Bytes past proven_end (the file's last page, or what our writes added
  // since its length was looked at) examine leaves to the one-range reads,
  // which look at the length again where they must.
  call.run.vouched_end = std::min(entry->mapped_length, entry->proven_end);
  if (call.run.vouched_end == 0) return os_examine_not_held;
  if (examine_mapping(entry->mapped, run_examine, &call, entry->probe)) {
    // Nothing was armed, so each read's fault point would have answered
    // none: only their count is left to keep.
    fault_counts::calls[static_cast<int>(FaultOperation::read)] += call.run.reads;
    return os_examined;
  }
  // The read that met the lost page counts, as os_file_examine_in_place's
  // does; the caller reads everything again.
  ++fault_counts::calls[static_cast<int>(FaultOperation::read)];
  mapping_found_cut(*entry);
  return os_examine_not_held;
}

int os_file_copy_in_place(int handle, std::uint64_t position, std::uint32_t count, void* buffer) {
  OsHandle* entry = mapped_entry(handle);
  if (entry == nullptr || count == 0 || buffer == nullptr) return os_examine_not_held;
  if (!mapping_vouches_for(*entry, position + count)) return os_examine_not_held;
  const FaultOutcome fault = fault_point(FaultOperation::read);
  if (fault == FaultOutcome::fail || fault == FaultOutcome::short_transfer) return os_examine_failed;
  if (copy_from_mapping(buffer, entry->mapped + position, count, entry->probe)) return os_examined;
  mapping_found_cut(*entry);
  return os_examine_not_held;
}

void os_file_prefetch(int handle, std::uint64_t position, std::uint32_t count) {
  OsHandle* entry = mapped_entry(handle);
  if (entry == nullptr || count == 0 || position + count > entry->mapped_length) return;
  constexpr std::uint64_t line = 64;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(entry->mapped + position) & ~(line - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(entry->mapped + position + count);
  for (std::uintptr_t at = from; at < end; at += line) __builtin_prefetch(reinterpret_cast<const void*>(at));
}
