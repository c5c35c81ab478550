// tvdb rebuild: every index of a data file built again from its active
// records. Each index file is written as NAME.new beside the old one, built
// bottom-up from its sorted keys (new_index_file.h), put on disk, and only
// then renamed over the old file, so an interruption at any point leaves the
// old index as it was.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file/create_files.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "platform/file_failure.h"
#include "platform/named_files.h"
#include "platform/process.h"
#include "tools/database_model/create_database.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/check/check_data_space.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/progress.h"
#include "tools/tvdb/repair/collision_choice.h"
#include "tools/tvdb/repair/command_rebuild.h"
#include "tools/tvdb/repair/file_copy.h"
#include "tools/tvdb/repair/fresh_index_file.h"
#include "tools/tvdb/repair/leftover_files.h"
#include "tools/tvdb/repair/loss_list.h"
#include "tools/tvdb/repair/new_index_file.h"
#include "tools/tvdb/repair/old_index.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/file_access.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/tvdb/set/raw_file.h"

namespace {

// Test hook: the process kills itself after this many keys have gone into
// the new files, as an interruption would.
long keys_before_kill() {
  const char* value = std::getenv("TVDB_TEST_KILL_AFTER_KEYS");
  return value != nullptr ? std::atol(value) : -1;
}

// The set as the rebuild opens it: only this data file, read-only, and its
// index files under their new names, exclusive. The header's counts keep the
// control blocks of the whole set, so every file number stays valid.
DatabaseLayout rebuild_layout(const DatabaseLayout& whole, const DataFileSpec& data) {
  DatabaseLayout layout = read_only_layout(whole);
  layout.declared_index_file_count = static_cast<int>(whole.data_files.size()) - 1 + whole.index_file_count();
  const DataFileSpec* own = layout.data_file(data.number);
  DataFileSpec copy = *own;
  for (IndexFileSpec& index : copy.indexes) {
    index.file_name += rebuild_suffix;
    index.file_mode = static_cast<std::int16_t>(index.file_mode & mode_permanent);
  }
  layout.data_files.assign(1, copy);
  return layout;
}

std::string show(const std::uint8_t* key, int length, bool duplicates) {
  return key_text(key, static_cast<std::size_t>(duplicates && length >= 4 ? length - 4 : length));
}

// Sorted keys of every active record for one key, without the records the
// collision choice left out. A collision that is left (the choice could not
// be made) keeps the lower offset and reports the other.
SortedKeys collect_keys(const DataFileSpec& data, const KeySpec& key, const IndexFileSpec& index,
                        const FileHeader& header, const SlotMap& map, const RawFile& file,
                        const CollisionChoice& choice, const OldIndex& old, int& collisions) {
  static const std::vector<RecordOffset> none;
  const auto chosen = choice.left_out.find(key.number);
  const std::vector<RecordOffset>& left_out = chosen != choice.left_out.end() ? chosen->second : none;
  const int length = header.key_length;
  SortedKeys sorted;
  sorted.key_length = static_cast<std::size_t>(length);
  sorted.keys.reserve(map.active.size() * sorted.key_length);
  sorted.offsets.reserve(map.active.size());
  std::vector<std::uint8_t> record(map.record_length);
  std::uint8_t built[72];
  for (RecordOffset offset : map.active) {
    if (std::binary_search(left_out.begin(), left_out.end(), offset)) continue;
    if (!file.read(offset, record.data(), record.size())) {
      std::printf("%s: offset %u: the record cannot be read; it is left out of key %d\n",
                  index.file_name.c_str(), offset, key.number);
      continue;
    }
    std::memset(built, 0, sizeof built);
    if (build_key(key.number, record.data(), built, offset) == 0) continue;  // null key
    sorted.keys.insert(sorted.keys.end(), built, built + length);
    sorted.offsets.push_back(offset);
  }
  sort_keys(key.number, sorted);
  if (header.duplicate_flag == 1) return sorted;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sorted.order.size(); ++i) {
    const std::uint32_t entry = sorted.order[i];
    const std::uint32_t last = kept > 0 ? sorted.order[kept - 1] : 0;
    if (kept > 0 && inspect_compare_keys(key.number, sorted.key(last), sorted.key(entry)) == 0) {
      report_collision(data, index, key.number, sorted.offsets[last], sorted.offsets[entry],
                       show(sorted.key(entry), length, false), "the lower offset stays", old);
      ++collisions;
      continue;
    }
    sorted.order[kept++] = entry;
  }
  sorted.order.resize(kept);
  return sorted;
}

void remove_new_files(const std::vector<NewIndexFile>& prepared) {
  for (const NewIndexFile& index : prepared) {
    if (os_file_remove(index.new_name.c_str()) != 0 && os_last_file_failure().kind != FileFailure::no_such_file)
      std::fprintf(stderr, "tvdb rebuild: %s cannot be removed\n", index.new_name.c_str());
  }
}

// What becomes of every whole slot of the data file as it stands: a rebuild
// changes no slot, so the active ones are kept and the rest are not records.
SlotFates fates_of(const SlotMap& map, const RawFile& file) {
  SlotFates fates;
  fates.first_slot = map.first_slot;
  fates.record_length = map.record_length;
  const std::uint64_t whole = file.length() > map.first_slot ? (file.length() - map.first_slot) / map.record_length : 0;
  fates.fate.assign(static_cast<std::size_t>(whole), SlotFates::past_used_end);
  for (std::uint32_t slot = 0; slot < map.slot_count && slot < whole; ++slot)
    fates.fate[slot] = map.released[slot] ? SlotFates::released : SlotFates::kept;
  return fates;
}

// Waits while another register holds the data file or one of its index
// files, before anything is written, the lists included. false (with the
// reason printed) when one stays held.
bool wait_until_no_register_holds(const DataFileSpec& data) {
  std::vector<std::string> names{data.file_name};
  for (const IndexFileSpec& index : data.indexes) names.push_back(index.file_name);
  for (const std::string& name : names) {
    BusyWait wait("rebuild", name);
    std::string why = why_file_cannot_be_read(name);
    while (why == "is in use by another program" && wait.again()) why = why_file_cannot_be_read(name);
    if (why == "is in use by another program") {
      std::fprintf(stderr, "tvdb rebuild: %s %s; run rebuild with the other registers idle\n", name.c_str(), why.c_str());
      return false;
    }
  }
  return true;
}

// A missing index holds nothing the records do not: it is made anew, empty,
// from the parameter file, and then built like the others. false (with the
// reason printed) when one cannot be made.
bool make_missing_indexes(const DatabaseLayout& whole, const DataFileSpec& data) {
  for (const IndexFileSpec& index : data.indexes) {
    if (why_file_cannot_be_read(index.file_name) != "is missing") continue;
    if (std::string error = create_index_file(index.file_name, index_geometry(whole, index), false); !error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s is missing and cannot be made anew: %s\n", index.file_name.c_str(),
                   error.c_str());
      return false;
    }
    std::printf("%s: missing; made anew from the parameter file\n", index.file_name.c_str());
  }
  return true;
}

// Lists the keys of the old index whose records are gone, before the old
// index is replaced: afterwards nothing else names them. false (with the
// reason printed) when the lists cannot be kept.
bool list_records_the_old_index_loses(const DataFileSpec& data, const SlotMap& map, const RawFile& file,
                                      const OldIndex& old, RunTotals& totals) {
  const LossLists lists = keep_loss_lists(data, find_losses(data, old, fates_of(map, file)), {});
  if (!lists.error.empty()) {
    std::fprintf(stderr, "tvdb rebuild: %s; nothing was changed\n", lists.error.c_str());
    return false;
  }
  if (lists.lost != 0) totals.lost[data.number] = lists.lost;
  return true;
}

// Writes every index file of the data file empty as NAME.new, with the old
// file's geometry. false (with the reason printed, and no NAME.new left)
// when one cannot be.
bool write_empty_new_index_files(const DataFileSpec& data, std::vector<NewIndexFile>& prepared) {
  for (const IndexFileSpec& index : data.indexes) {
    NewIndexFile item;
    if (std::string error = prepare_new_index_file(index, item); !error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s: %s; tvdb repair %d makes it anew from the parameter file\n",
                   index.file_name.c_str(), error.c_str(), data.number);
      remove_new_files(prepared);
      return false;
    }
    if (item.fresh.old_headers.size() != index.members.size() + 1) {
      std::fprintf(stderr,
                   "tvdb rebuild: %s has %zu members, the parameter file describes %zu; tvdb repair %d makes it "
                   "anew from the parameter file\n",
                   index.file_name.c_str(), item.fresh.old_headers.size() - 1, index.members.size(), data.number);
      remove_new_files(prepared);
      return false;
    }
    for (const std::string& note : item.fresh.notes)
      std::printf("%s: %s\n", index.file_name.c_str(), note.c_str());
    const std::string error = write_empty_image(item);
    prepared.push_back(std::move(item));
    if (!error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s\n", error.c_str());
      remove_new_files(prepared);
      return false;
    }
  }
  return true;
}

// What every member's tree needs from the data file and the old indexes.
struct TreeSources {
  const DatabaseLayout& whole;
  const DataFileSpec& data;
  const SlotMap& map;
  const RawFile& file;
  const CollisionChoice& choice;
  const OldIndex& old;
};

// Builds the tree of every member of one NAME.new from the active records,
// each member's keys made and sorted with the set open and the tree written
// with it closed. Empty (with the counts in `counts`), or why not.
std::string build_trees_of(NewIndexFile& index, const TreeSources& from, int& collisions, long kill_after,
                           long& keys_added, std::string& counts) {
  for (const KeySpec* key : index.index_file->keys()) {
    // The set is open only while the keys are made and sorted: the tree is
    // then written into the file by itself, and no handle of the set may
    // hold the file meanwhile.
    std::string error;
    library_work_in_progress = true;
    if (open_layout_waiting("rebuild", rebuild_layout(from.whole, from.data), error) != 0) {
      library_work_in_progress = false;
      return error;
    }
    FileHeader opened;
    SortedKeys entries;
    if (!inspect_file_header(key->number, opened))
      error = "key " + std::to_string(key->number) + " is not open";
    else
      entries = collect_keys(from.data, *key, *index.index_file, opened, from.map, from.file, from.choice, from.old,
                             collisions);
    if (isam_close() != 0 && error.empty()) error = "closing the set: " + describe_status(isam_status, isam_status_file);
    library_work_in_progress = false;
    if (!error.empty()) return error;
    const int k = opened.member_number;
    if (k < 0 || static_cast<std::size_t>(k) >= index.fresh.old_headers.size())
      return "key " + std::to_string(key->number) + " has no member in the file";
    Progress progress("rebuilding " + index.index_file->file_name + " key " + std::to_string(key->number),
                      entries.order.size());
    error = build_member_tree(index, k, entries, [&](std::size_t i) {
      if (kill_after >= 0 && keys_added == kill_after) os_end_process_abruptly();
      ++keys_added;
      progress.update(i + 1);
    });
    if (!error.empty()) return "key " + std::to_string(key->number) + ": " + error;
    counts += (counts.empty() ? "" : ", ") + std::string("key ") + std::to_string(key->number) + " " +
              std::to_string(entries.order.size()) + " entries";
  }
  return {};
}

// Builds every NAME.new and gives its headers their old modes back, putting
// it on disk. false (with the reason printed, the NAME.new files removed and
// the old indexes in place) when one cannot be built.
bool build_new_index_files(std::vector<NewIndexFile>& prepared, const TreeSources& from, int& collisions) {
  const long kill_after = keys_before_kill();
  long keys_added = 0;
  for (NewIndexFile& index : prepared) {
    std::string counts;
    if (std::string error = build_trees_of(index, from, collisions, kill_after, keys_added, counts); !error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s: %s; the old index is left in place\n",
                   index.index_file->file_name.c_str(), error.c_str());
      remove_new_files(prepared);
      return false;
    }
    std::printf("%s: rebuilt: %s\n", index.index_file->file_name.c_str(), counts.c_str());
  }
  for (const NewIndexFile& index : prepared) {
    if (!complete_new_index_file(index)) {
      std::fprintf(stderr, "tvdb rebuild: %s cannot be completed; the old index is left in place\n",
                   index.new_name.c_str());
      remove_new_files(prepared);
      return false;
    }
  }
  return true;
}

// Keeps each old index as NAME.bak and renames its NAME.new over it, then
// puts the directory on disk. false (with the reason printed) on failure.
bool put_new_index_files_in_place(const DataFileSpec& data, const std::vector<NewIndexFile>& prepared, bool resumed) {
  if (std::string error = begin_changes(data.number); !error.empty()) {
    std::fprintf(stderr, "tvdb rebuild: %s; the old index is left in place\n", error.c_str());
    remove_new_files(prepared);
    return false;
  }
  for (const NewIndexFile& index : prepared) {
    if (std::string error = keep_old_index(index.index_file->file_name, resumed); !error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s; the old index is left in place\n", error.c_str());
      remove_new_files(prepared);
      return false;
    }
  }
  for (const NewIndexFile& index : prepared) {
    if (os_file_replace(index.new_name.c_str(), index.index_file->file_name.c_str()) != 0) {
      std::fprintf(stderr, "tvdb rebuild: %s cannot replace %s: %s\n", index.new_name.c_str(),
                   index.index_file->file_name.c_str(), file_failure_text(os_last_file_failure()).c_str());
      return false;
    }
  }
  // The renames are only lasting once the directory is on disk.
  if (!sync_directory_of(data.file_name)) {
    std::fprintf(stderr, "tvdb rebuild: the directory of %s cannot be put on disk\n", data.file_name.c_str());
    return false;
  }
  return true;
}

}  // namespace

int rebuild_data_file(const DatabaseLayout& whole, const DataFileSpec& data, RunTotals& totals, bool resumed) {
  if (data.indexes.empty()) {
    std::printf("%s: no indexes to rebuild\n", data.file_name.c_str());
    return exit_ok;
  }
  if (!wait_until_no_register_holds(data)) return exit_failed;
  RawFile file;
  if (!file.open(data.file_name)) {
    std::fprintf(stderr, "tvdb rebuild: %s cannot be opened: %s\n", data.file_name.c_str(),
                 file_failure_text(os_last_file_failure()).c_str());
    return exit_failed;
  }
  if (!make_missing_indexes(whole, data)) return exit_failed;
  CheckReport quiet(true);
  const SlotMap map = check_data_space(data.file_name, file, quiet);
  if (!map.usable) {
    std::fprintf(stderr, "tvdb rebuild: %s: its header cannot be used; tvdb check says why, tvdb repair %d puts it right\n",
                 data.file_name.c_str(), data.number);
    return exit_failed;
  }
  const OldIndex old = read_old_index(data);
  for (const std::string& note : old.notes) std::printf("%s\n", note.c_str());
  if (!list_records_the_old_index_loses(data, map, file, old, totals)) return exit_failed;

  // Who stays on a collision is decided while the old indexes are in place.
  library_work_in_progress = true;
  const CollisionChoice choice = choose_collision_winners(whole, data, map, file, old);
  library_work_in_progress = false;
  totals.collisions += choice.count;

  std::vector<NewIndexFile> prepared;
  if (!write_empty_new_index_files(data, prepared)) return exit_failed;
  if (!build_new_index_files(prepared, TreeSources{whole, data, map, file, choice, old}, totals.collisions))
    return exit_failed;
  if (!put_new_index_files_in_place(data, prepared, resumed)) return exit_failed;
  return exit_ok;
}

int command_rebuild(const Arguments& args) {
  if (args.size() > 1) return usage_error("rebuild: at most one file number");
  const std::string text = args.empty() ? std::string() : args[0];
  if (!args.empty() &&
      (text.empty() || text.size() > 2 ||
       !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
       std::atoi(text.c_str()) >= 50))
    return usage_error("rebuild: '" + text + "' is not a file number (0 to 49)");
  DatabaseLayout layout;
  if (std::string error = read_parameter_file(default_parameter_file, layout); !error.empty()) {
    std::fprintf(stderr, "tvdb rebuild: %s: %s\n", default_parameter_file, error.c_str());
    return exit_failed;
  }
  std::vector<const DataFileSpec*> selected;
  if (args.size() == 1) {
    const DataFileSpec* data = layout.data_file(static_cast<FileNumber>(std::atoi(text.c_str())));
    if (data == nullptr) {
      std::fprintf(stderr, "tvdb rebuild: %s is not a data file of the set\n", text.c_str());
      return exit_failed;
    }
    selected.push_back(data);
  } else {
    for (const DataFileSpec& data : layout.data_files) selected.push_back(&data);
  }
  std::vector<FileNumber> files;
  std::vector<bool> resumed;
  for (const DataFileSpec* data : selected) {
    files.push_back(data->number);
    resumed.push_back(loss_lists_pending(data->number));
  }
  RunTotals totals;
  for (std::size_t d = 0; d < selected.size(); ++d)
    if (rebuild_data_file(layout, *selected[d], totals, resumed[d]) != exit_ok) return end_run("rebuild", files, 1, totals);
  return end_run("rebuild", files, 0, totals);
}

int end_run(const char* command, const std::vector<FileNumber>& files, int failed, const RunTotals& totals) {
  const std::size_t lost = totals.lost_count();
  std::string lists;
  for (const auto& [file, count] : totals.lost) lists += (lists.empty() ? "" : ", ") + loss_list_name(file);
  const std::string losses =
      lost == 0 ? std::string() : std::to_string(lost) + " record" + (lost == 1 ? "" : "s") + " lost, listed in " + lists;
  if (failed != 0) {
    std::printf("%s: %d data file%s could not be %s; see above%s\n", command, failed, failed == 1 ? "" : "s",
                std::string(command) == "repair" ? "repaired" : "rebuilt", losses.empty() ? "" : ("; " + losses).c_str());
    return exit_failed;
  }
  if (totals.collisions != 0) {
    // A loss stays pending: the run after the collisions are resolved reports it again.
    if (lost == 0)
      for (FileNumber file : files) end_loss_lists(file);
    std::printf("%s: %d record%s left out of an index without duplicates; resolve %s with the commands above%s\n",
                command, totals.collisions, totals.collisions == 1 ? "" : "s", totals.collisions == 1 ? "it" : "them",
                losses.empty() ? "" : ("; " + losses).c_str());
    return exit_failed;
  }
  for (FileNumber file : files) end_loss_lists(file);
  if (lost != 0) {
    std::printf("%s: done, but %s: restore them from a backup, or accept the loss\n", command, losses.c_str());
    return exit_lost;
  }
  std::printf("%s: done\n", command);
  return exit_ok;
}
