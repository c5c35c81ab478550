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
//
// Only ERROR_LOCK_VIOLATION says that another handle holds the byte. A
// network drive that is gone makes the calls fail with ERROR_NETNAME_DELETED,
// ERROR_UNEXP_NET_ERR and their kin; those, and every other failure, never
// clear by waiting, and taken for a busy byte would have the callers wait
// for ever.
#include <windows.h>

#include "platform/held_locks.h"
#include "platform/os_files.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/network_errors.h"

namespace {

OVERLAPPED at_byte(std::uint32_t position) {
  OVERLAPPED where{};
  where.Offset = position;
  return where;
}

// What a failed lock call's GetLastError code means (os_files.h).
int lock_failure(DWORD error) {
  if (error == ERROR_LOCK_VIOLATION) return os_lock_busy;
  return network_error(error) ? os_lock_drive_lost : os_lock_failed;
}

}  // namespace

int system_lock_failure(int error) { return lock_failure(static_cast<DWORD>(error)); }

int system_lock_byte(OsHandle& entry, std::uint32_t position) {
  std::vector<std::uint32_t>& held = entry.held_bytes;
  if (holds_byte(held, position)) return 0;
  OVERLAPPED where = at_byte(position);
  if (!LockFileEx(entry.file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
    return lock_failure(GetLastError());
  note_byte_held(held, position);
  return 0;
}

int system_unlock_byte(OsHandle& entry, std::uint32_t position) {
  if (!holds_byte(entry.held_bytes, position)) return 0;
  OVERLAPPED where = at_byte(position);
  return UnlockFileEx(entry.file, 0, 1, 0, &where) ? 0 : lock_failure(GetLastError());
}
