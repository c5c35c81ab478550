#include "file/node_pool_index.h"

#include <cstdlib>

namespace {

// Open addressing with linear probing, at most half full, so a look-up meets
// an empty entry after a step or two. Entries hold slot numbers; the key a
// slot was entered under is kept beside it, so that its entry can be found
// and taken out whatever its fields say by then.
struct EnteredKey {
  std::uint32_t position;
  FileNumber file;  // -1 = the slot is not in the table
};

constexpr std::int16_t empty_entry = -1;

std::int16_t* entries = nullptr;
EnteredKey* entered = nullptr;
std::uint32_t entry_mask = 0;
int hash_shift = 63;

std::uint32_t home_of(FileNumber file, std::uint32_t position) {
  const std::uint64_t key = (static_cast<std::uint64_t>(position) << 16) | static_cast<std::uint16_t>(file);
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> hash_shift);
}

void take_out(std::int16_t slot_number) {
  const EnteredKey key = entered[slot_number];
  std::uint32_t hole = home_of(key.file, key.position);
  while (entries[hole] != slot_number) hole = (hole + 1) & entry_mask;
  // Backward shift: pull later entries of the run into the hole when their
  // home lies at or before it, so that no look-up stops early at the gap.
  std::uint32_t next = hole;
  for (;;) {
    next = (next + 1) & entry_mask;
    const std::int16_t moving = entries[next];
    if (moving == empty_entry) break;
    const std::uint32_t home = home_of(entered[moving].file, entered[moving].position);
    const std::uint32_t from_home_to_next = (next - home) & entry_mask;
    const std::uint32_t from_hole_to_next = (next - hole) & entry_mask;
    if (from_home_to_next >= from_hole_to_next) {
      entries[hole] = moving;
      hole = next;
    }
  }
  entries[hole] = empty_entry;
  entered[slot_number].file = -1;
}

void put_in(std::int16_t slot_number, FileNumber file, std::uint32_t position) {
  std::uint32_t at = home_of(file, position);
  while (entries[at] != empty_entry) at = (at + 1) & entry_mask;
  entries[at] = slot_number;
  entered[slot_number] = EnteredKey{position, file};
}

}  // namespace

bool pool_index_init(std::int16_t slot_count) {
  pool_index_release();
  int bits = 3;
  while ((1u << bits) < 2u * static_cast<std::uint32_t>(slot_count)) ++bits;
  const std::size_t capacity = std::size_t{1} << bits;
  entries = static_cast<std::int16_t*>(std::malloc(capacity * sizeof(std::int16_t)));
  entered = static_cast<EnteredKey*>(std::malloc(static_cast<std::size_t>(slot_count) * sizeof(EnteredKey)));
  if (entries == nullptr || entered == nullptr) {
    pool_index_release();
    return false;
  }
  for (std::size_t i = 0; i < capacity; ++i) entries[i] = empty_entry;
  for (int i = 0; i < slot_count; ++i) entered[i] = EnteredKey{0, -1};
  entry_mask = static_cast<std::uint32_t>(capacity - 1);
  hash_shift = 64 - bits;
  return true;
}

void pool_index_release() {
  std::free(entries);
  std::free(entered);
  entries = nullptr;
  entered = nullptr;
  entry_mask = 0;
  hash_shift = 63;
}

void pool_index_update(const NodeBuffer* slot) {
  if (entries == nullptr) return;
  const auto slot_number = static_cast<std::int16_t>(slot - node_pool);
  const EnteredKey was = entered[slot_number];
  if (was.file == slot->file_number && (was.file == -1 || was.position == slot->node_position)) return;
  if (was.file != -1) take_out(slot_number);
  if (slot->file_number != -1) put_in(slot_number, slot->file_number, slot->node_position);
}

NodeBuffer* pool_index_find(FileNumber file, std::uint32_t position) {
  if (entries == nullptr || file == -1) return nullptr;
  // Two slots may hold the same node (a node position handed out again by a
  // damaged free chain, say): the whole run is looked at for the lowest one.
  NodeBuffer* found = nullptr;
  for (std::uint32_t at = home_of(file, position); entries[at] != empty_entry; at = (at + 1) & entry_mask) {
    NodeBuffer* slot = &node_pool[entries[at]];
    if (slot->node_position == position && slot->file_number == file && (found == nullptr || slot < found))
      found = slot;
  }
  return found;
}
