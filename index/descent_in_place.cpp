#include "index/descent_in_place.h"

#include "file/in_place_read.h"
#include "file/io_status.h"

namespace {

// What the run is asked and where it got to. It runs inside the mapping's
// guard (os_file_examine.h): everything it learns is kept here, and thrown
// away when a page was lost.
struct DescentRun {
  FileControlBlock* member = nullptr;
  const std::uint8_t* target = nullptr;
  SearchMode leaf_mode = SearchMode::exact;
  // node_position_status's bounds, and node_walk_step's: the header of a
  // file nobody else writes does not change during a find.
  NodePlaces places;
  std::uint32_t capacity = 0;
  DescentPlace place;
  NodeAnswer* answer = nullptr;
  bool answered = false;
};

void descend(MappedRun& mapped, void* context) {
  DescentRun& run = *static_cast<DescentRun*>(context);
  DescentPlace& place = run.place;
  NodeAnswer& answer = *run.answer;
  for (bool first = true;; first = false) {
    const std::uint32_t position = place.position;
    // The checks key_search's loop makes before it reads a node; a node that
    // would fail one is left to the loop, which fails it with its status.
    const std::uint32_t step = place.walk.steps + 1;
    if (!first && (step > run.capacity || step > place.walk.nodes_on_disk)) return;
    if (position == 0 || !node_place_sound(run.places, position)) return;
    if (static_cast<std::uint64_t>(position) + run.places.length > mapped.vouched_end) return;
    MappedNodeFinding finding;
    search_node_bytes(mapped.bytes + position, run.member, position, run.places, run.target, run.leaf_mode,
                      place.at_leaves, answer, finding);
    if (finding.wrong_member || finding.damage != 0) return;
    // key_search's decision after the node, where it only moves on.
    std::uint32_t next = 0;
    std::uint32_t above = place.above;
    const bool at_leaves = answer.leaf || place.at_leaves;
    if (at_leaves) {
      if (answer.found != search_move_right) {
        if (!first) place.walk.steps = step;
        ++mapped.reads;
        place.at_leaves = true;
        run.answered = true;
        return;
      }
      if (above != 0 && answer.beyond_bound) return;  // an image to drop
      next = answer.right_link;
    } else if (answer.found == search_move_right) {
      if (above != 0) return;  // an image to drop
      next = answer.right_link;
    } else {
      if (answer.found == search_not_here) return;  // fatal
      above = position;
      next = answer.child;
    }
    if (next == 0) return;  // fatal
    if (!first) place.walk.steps = step;
    ++mapped.reads;
    place.position = next;
    place.at_leaves = at_leaves;
    place.above = above;
    place.stepped = false;
  }
}

}  // namespace

DescentEnd descend_in_place(FileControlBlock* member, const std::uint8_t* target, SearchMode leaf_mode,
                            DescentPlace& place, NodeAnswer& answer) {
  FileControlBlock* host = host_block(member);
  DescentRun run;
  run.member = member;
  run.target = target;
  run.leaf_mode = leaf_mode;
  run.places = node_places(host);
  if (run.places.length == 0) return DescentEnd::not_held;
  run.capacity = node_capacity(host);
  run.place = place;
  run.answer = &answer;
  // A check inside may set io_status on a node it then leaves to the loop,
  // whose own checks decide the status alone.
  const std::int16_t status_before = io_status;
  const InPlaceRead read = file_examine_run(host, descend, &run);
  io_status = status_before;
  if (read != InPlaceRead::examined) return DescentEnd::not_held;
  place = run.place;
  return run.answered ? DescentEnd::answered : DescentEnd::stopped;
}
