// The searches the ISAM layer calls: exact, at-least, greater, less and
// at-most. Each leaves the member's current position where the key was found.
#include "file/file_table.h"
#include "file/io_status.h"
#include "index/engine_state.h"
#include "index/index_engine.h"
#include "index/node_search.h"

namespace {

void copy_key(std::uint8_t* out, const std::uint8_t* key, const FileControlBlock* member) {
  for (int i = 0; i < member->header_image.key_length; ++i) out[i] = key[i];
}

}  // namespace

RecordOffset index_find_equal(FileNumber number, const std::uint8_t* target) {
  set_io_status(0);
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) return 0;
  const RecordOffset offset = key_search(member, target, SearchMode::exact);
  member->current_index_entry = search_entry;
  member->current_node = search_leaf;
  return offset;
}

RecordOffset index_find_at_least(FileNumber number, const std::uint8_t* target, std::uint8_t* out) {
  set_io_status(0);
  FileControlBlock* member = lookup_file(number);
  if (member == nullptr) return 0;
  const RecordOffset offset = key_search(member, target, SearchMode::at_least);
  if (offset != 0) {
    member->current_index_entry = search_entry;
    member->current_node = search_leaf;
    copy_key(out, found_key, member);
  } else {
    member->current_index_entry = 0;
    member->current_node = 0;
    out[0] = 0;
  }
  return offset;
}

// The follow-up steps below start a new operation, which would clear a
// failure of the search before them; a failed search therefore ends here.
RecordOffset index_find_greater(FileNumber number, const std::uint8_t* target, std::uint8_t* out) {
  const RecordOffset offset = index_find_at_least(number, target, out);
  if (offset != 0 && search_comparison == 0) return index_next_key(number, out);
  return offset;
}

RecordOffset index_find_less(FileNumber number, const std::uint8_t* target, std::uint8_t* out) {
  // Only the position it leaves matters: the key before it is the answer,
  // whether or not the target itself was found; io_status tells a failure.
  static_cast<void>(index_find_equal(number, target));
  if (io_status != 0) return 0;
  return index_previous_key(number, out);
}

RecordOffset index_find_at_most(FileNumber number, const std::uint8_t* target, std::uint8_t* out) {
  const RecordOffset offset = index_find_equal(number, target);
  if (offset != 0) {
    copy_key(out, target, &control_blocks[number]);
    return offset;
  }
  if (io_status != 0) return 0;
  return index_previous_key(number, out);
}
