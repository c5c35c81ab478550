// One-byte region locks: LockFileEx exclusive locks on byte positions 0 to
// 2^32 - 1 of the handle's file, failing at once instead of waiting. They
// belong to the handle, so two handles of one program exclude each other as
// two programs do, and closing a handle drops its locks. Unlike the advisory
// locks of other systems they are mandatory: while one handle holds a byte,
// reads and writes of that byte through any other handle fail. The upper
// layers lock the bytes the originals locked, on the systems they were
// written for, which enforced them the same way.
//
// The system refuses a second lock of a byte the handle holds and an unlock
// of a byte it does not hold, while the upper layers expect both to succeed
// (they keep their own table of what they hold). So every handle remembers
// the bytes it holds and answers those two cases itself.
#include <windows.h>

#include <algorithm>

#include "platform/fault_points.h"
#include "platform/os_files.h"
#include "platform/windows/handle_table.h"

namespace {

OVERLAPPED at_byte(std::uint32_t position) {
  OVERLAPPED where{};
  where.Offset = position;
  return where;
}

}  // namespace

int os_lock_byte(int handle, std::uint32_t position) {
  if (fault_point(FaultOperation::lock) != FaultOutcome::none) return -1;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  std::vector<std::uint32_t>& held = entry->held_bytes;
  if (std::find(held.begin(), held.end(), position) != held.end()) return 0;
  OVERLAPPED where = at_byte(position);
  if (!LockFileEx(entry->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &where))
    return -1;
  held.push_back(position);
  return 0;
}

int os_unlock_byte(int handle, std::uint32_t position) {
  if (fault_point(FaultOperation::unlock) != FaultOutcome::none) return -1;
  OsHandle* entry = find_handle(handle);
  if (entry == nullptr) return -1;
  std::vector<std::uint32_t>& held = entry->held_bytes;
  auto found = std::find(held.begin(), held.end(), position);
  if (found == held.end()) return 0;
  OVERLAPPED where = at_byte(position);
  if (!UnlockFileEx(entry->file, 0, 1, 0, &where)) return -1;
  held.erase(found);
  return 0;
}
