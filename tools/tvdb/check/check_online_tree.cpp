// The tree checks of tvdb check --online: index_check_member in its online
// mode, once beside the registers, and again, when that walk found what a
// change can explain, while the index file's header lock holds off every
// change of a leaf and of the member's count (registers change both under
// one hold of it). What is left to move under the lock is a split being
// passed up to the level above, so a finding counts as persisting only when
// every one of a few locked walks, a moment apart, finds it again.
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "isam/isam_examine.h"
#include "isam/isam_examine_online.h"
#include "tools/tvdb/check/check_online.h"
#include "tools/tvdb/set/busy_retry.h"

namespace {

constexpr int locked_walks = 3;
constexpr auto between_walks = std::chrono::milliseconds(30);

using FindingKey = std::pair<std::uint32_t, std::string>;

std::map<FindingKey, TreeFinding> moving_of(const std::vector<TreeFinding>& findings) {
  std::map<FindingKey, TreeFinding> moving;
  for (const TreeFinding& finding : findings)
    if (finding.may_move) moving.emplace(FindingKey{finding.node_position, finding.message}, finding);
  return moving;
}

std::int16_t hold_header_waiting(FileNumber key) {
  BusyWait wait(reading_patience);
  for (;;) {
    const std::int16_t held = inspect_hold_header(key);
    if (held == 0 || !wait.again_if_held_elsewhere(held)) return held;
  }
}

}  // namespace

bool check_tree_online(FileNumber key, const std::string& file, const std::string& place, CheckReport& report,
                       OnlineTally& tally) {
  std::set<FindingKey> reported;
  bool usable = true;
  const auto add = [&](const TreeFinding& finding) {
    if (!reported.insert({finding.node_position, finding.message}).second) return;
    usable = usable && finding.searches_unaffected;
    report.add(file, place + (finding.node_position != 0 ? " node " + std::to_string(finding.node_position) : " header"),
               finding.message);
  };
  const auto add_fixed = [&](const std::vector<TreeFinding>& findings) {
    for (const TreeFinding& finding : findings)
      if (!finding.may_move) add(finding);
  };

  std::vector<TreeFinding> first;
  index_check_member(key, first, nullptr, TreeCheckOptions{true, false});
  add_fixed(first);
  const std::map<FindingKey, TreeFinding> moving = moving_of(first);
  if (moving.empty()) return usable;

  std::map<FindingKey, TreeFinding> persisting = moving;
  for (int walk = 0; walk < locked_walks && !persisting.empty(); ++walk) {
    if (walk > 0) std::this_thread::sleep_for(between_walks);
    if (hold_header_waiting(key) != 0) {
      tally.unsettled += persisting.size();
      tally.changed += moving.size() - persisting.size();
      return false;
    }
    std::vector<TreeFinding> again;
    index_check_member(key, again, nullptr, TreeCheckOptions{true, true});
    // A lock that would not go back is the registers' to meet; the walk's
    // findings stand either way.
    static_cast<void>(inspect_release_header(key));
    add_fixed(again);
    const std::map<FindingKey, TreeFinding> now = moving_of(again);
    for (auto it = persisting.begin(); it != persisting.end();)
      it = now.count(it->first) != 0 ? std::next(it) : persisting.erase(it);
  }
  tally.changed += moving.size() - persisting.size();
  for (const auto& [where, finding] : persisting) {
    // Reads that never agreed say nothing about the tree: not sure, not damage.
    if (finding.message.rfind("node kept changing", 0) == 0 || finding.message.rfind("headers cannot be read", 0) == 0) {
      ++tally.unsettled;
      usable = false;
    } else {
      add(finding);
    }
  }
  return usable;
}
