#include "index/engine_locks.h"

#include "file/io_status.h"
#include "file/region_locks.h"
#include "file/status_codes.h"

namespace {

// An operation holds at most a leaf, its right neighbour or parent, the
// parent's neighbour and the header lock at once.
constexpr int held_capacity = 8;
std::uint32_t held[held_capacity];
int held_count = 0;
int patience_rounds = 1;

void forget(std::uint32_t offset) {
  for (int i = 0; i < held_count; ++i) {
    if (held[i] == offset) {
      held[i] = held[--held_count];
      return;
    }
  }
}

}  // namespace

std::int16_t engine_lock(FileControlBlock* member, std::uint32_t offset) {
  std::int16_t result = lock_node(offset, member);
  for (int round = 1; result == status::node_locked && round < patience_rounds; ++round)
    result = lock_node(offset, member);
  if (result != 0) return set_io_status(result);
  if (held_count < held_capacity) held[held_count++] = offset;
  return 0;
}

std::int16_t engine_unlock(FileControlBlock* member, std::uint32_t offset) {
  forget(offset);
  const std::int16_t result = unlock_node(offset, member);
  if (result != 0) return set_io_status(result);
  return 0;
}

std::int16_t engine_release_locks(FileControlBlock* member, std::int16_t status) {
  const std::int16_t kept = io_status;
  // The paths that end here report the status they were given; a node lock
  // that cannot be released stays with file 0's handle until it is closed.
  while (held_count > 0) static_cast<void>(unlock_node(held[--held_count], member));
  set_io_status(kept);
  return status;
}

int engine_locks_held() { return held_count; }

void engine_set_patience(int rounds) { patience_rounds = rounds < 1 ? 1 : rounds; }
