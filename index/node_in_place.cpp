#include "index/node_in_place.h"

#include "file/compare_keys.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "index/node_cache.h"
#include "index/node_damage.h"
#include "index/node_format.h"

void node_answer(NodeBuffer* slot, const std::uint8_t* target, SearchMode mode, FileControlBlock* member,
                 NodeAnswer& answer) {
  answer.found = node_search(slot, target, mode, member);
  answer.leaf = slot->leaf_flag == 1;
  answer.right_link = slot->right_link;
  answer.beyond_bound = false;
  if (answer.found == search_move_right) {
    if (mode != SearchMode::locate)
      answer.beyond_bound = compare_keys(target, node_high_key(slot), member) > 0;
  } else if (answer.found > 0) {
    if (mode == SearchMode::locate) {
      answer.child = node_entry_pointer(slot, answer.found);
    } else {
      const std::uint8_t* key = node_entry_key(slot, answer.found);
      for (int i = 0; i < member->header_image.key_length; ++i) answer.key[i] = key[i];
      answer.record = node_entry_record(slot, answer.found);
    }
  }
}

namespace {

constexpr int cache_line = 64;

// What the search of the mapped bytes is asked, and what it found besides
// the answer. It runs inside the mapping's guard (os_file_examine.h): it
// keeps everything here, so that a lost page leaves nothing behind.
struct MappedSearch {
  FileControlBlock* member = nullptr;
  std::uint32_t position = 0;
  const std::uint8_t* target = nullptr;
  SearchMode leaf_mode = SearchMode::exact;
  bool at_leaves = false;
  NodeAnswer* answer = nullptr;
  bool wrong_member = false;
  std::int16_t damage = 0;  // node_contents_status's finding
};

// The node's header is decoded and checked as node_load does after a read,
// in a slot that lies over the mapped bytes (searched, never written).
void search_mapped_node(const std::uint8_t* bytes, void* context) {
  MappedSearch& search = *static_cast<MappedSearch*>(context);
  const FileHeader& header = search.member->header_image;
  // A leaf met by a find is seldom in the processor's caches, and each step
  // of the search below waits for the line it compares with: asking for all
  // of the node's lines first lets those misses overlap, as a copy's did.
  const int length = host_block(search.member)->header_image.node_length;
  for (int at = 0; at < length; at += cache_line) __builtin_prefetch(bytes + at);
  NodeBuffer view;
  view.node_image = const_cast<std::uint8_t*>(bytes);
  view.key_area = view.node_image + node_header_size;
  view.node_position = search.position;
  view.file_number = search.member->file_number;
  view.key_length = header.key_length;
  view.compression_flags = static_cast<std::int16_t>(header.key_type & 0x0C);
  node_decode_header(&view);
  if (view.member_number != static_cast<std::int8_t>(header.member_number)) {
    search.wrong_member = true;
    return;
  }
  node_set_kind(&view, header, view.leaf_flag == 1);
  search.damage = node_contents_status(&view, search.member);
  if (search.damage != 0) return;
  NodeAnswer& answer = *search.answer;
  node_answer(&view, search.target, node_search_mode(view.leaf_flag == 1, search.at_leaves, search.leaf_mode),
              search.member, answer);
  // The node searched next is asked for now, so that its lines are on their
  // way while the search gets there (its position checks, the next read).
  // Only an address is computed and handed to the processor as a hint, which
  // never faults; the node is read through the file's layers as usual.
  const std::uint32_t next = answer.found == search_move_right ? answer.right_link
                             : !answer.leaf && answer.found > 0 ? answer.child
                                                                : 0;
  if (next != 0) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes) - search.position + next;
    for (int line = 0; line < length; line += cache_line)
      __builtin_prefetch(reinterpret_cast<const void*>(at + static_cast<std::uintptr_t>(line)));
  }
}

}  // namespace

InPlaceRead node_search_in_place(FileControlBlock* member, std::uint32_t position, const std::uint8_t* target,
                                 SearchMode leaf_mode, bool at_leaves, NodeAnswer& answer) {
  // The member's geometry was checked when this operation took the root
  // (index_root), and nothing changes the header of a file nobody else may
  // write during a find: only the position is left to check before the read.
  if (node_position_status(member, position) != 0) return InPlaceRead::failed;
  FileControlBlock* host = host_block(member);
  MappedSearch search;
  search.member = member;
  search.position = position;
  search.target = target;
  search.leaf_mode = leaf_mode;
  search.at_leaves = at_leaves;
  search.answer = &answer;
  // A check inside may set io_status before a lost page sends us back to
  // the pool's read, which then decides the status alone.
  const std::int16_t status_before = io_status;
  const InPlaceRead read =
      file_examine_in_place(host, position, host->header_image.node_length, search_mapped_node, &search);
  if (read == InPlaceRead::not_held) {
    io_status = status_before;
    return read;
  }
  if (read == InPlaceRead::failed) return read;
  // Decided only now that the file proved it held the bytes: a node read
  // from a page the file had lost (zeros) is a short read, not a fatal error.
  if (search.wrong_member) fatal_error(fatal::read_wrong_member);
  if (search.damage != 0) {
    set_io_status(search.damage);
    return InPlaceRead::failed;
  }
  return InPlaceRead::examined;
}
