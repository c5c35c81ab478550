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

}  // namespace

void search_node_bytes(const std::uint8_t* bytes, FileControlBlock* member, std::uint32_t position,
                       const NodePlaces& places, const std::uint8_t* target, SearchMode leaf_mode, bool at_leaves,
                       NodeAnswer& answer, MappedNodeFinding& finding) {
  const FileHeader& header = member->header_image;
  // A leaf met by a find is seldom in the processor's caches, and each step
  // of the search below waits for the line it compares with: asking for all
  // of the node's lines first lets those misses overlap, as a copy's did.
  const int length = host_block(member)->header_image.node_length;
  for (int at = 0; at < length; at += cache_line) __builtin_prefetch(bytes + at);
  NodeBuffer view;
  view.node_image = const_cast<std::uint8_t*>(bytes);
  view.key_area = view.node_image + node_header_size;
  view.node_position = position;
  view.file_number = member->file_number;
  view.key_length = header.key_length;
  view.compression_flags = static_cast<std::int16_t>(header.key_type & 0x0C);
  node_decode_header(&view);
  if (view.member_number != static_cast<std::int8_t>(header.member_number)) {
    finding.wrong_member = true;
    return;
  }
  node_set_kind(&view, header, view.leaf_flag == 1);
  finding.damage = node_contents_status(&view, member, places);
  if (finding.damage != 0) return;
  node_answer(&view, target, node_search_mode(view.leaf_flag == 1, at_leaves, leaf_mode), member, answer);
}

namespace {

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
  NodePlaces places;
  MappedNodeFinding finding;
};

void search_mapped_node(const std::uint8_t* bytes, void* context) {
  MappedSearch& search = *static_cast<MappedSearch*>(context);
  search_node_bytes(bytes, search.member, search.position, search.places, search.target, search.leaf_mode,
                    search.at_leaves, *search.answer, search.finding);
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
  search.places = node_places(host);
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
  if (search.finding.wrong_member) fatal_error(fatal::read_wrong_member);
  if (search.finding.damage != 0) {
    set_io_status(search.finding.damage);
    return InPlaceRead::failed;
  }
  return InPlaceRead::examined;
}
