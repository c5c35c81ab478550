#include "platform/os_file_examine.h"

#include "platform/fault_points.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/mapped_copy.h"
#include "platform/posix/mapped_view.h"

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
