// tvdb rebuild: every index of a data file built again from its active
// records. Each index file is written as NAME.new beside the old one, built
// bottom-up from its sorted keys (index/bottom_up_build.h), put on disk, and
// only then renamed over the old file, so an interruption at any point leaves
// the old index as it was.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "file/slot_format.h"
#include "index/bottom_up_build.h"
#include "isam/isam_examine.h"
#include "isam/isam.h"
#include "isam/key_assembly.h"
#include "platform/file_failure.h"
#include "platform/named_files.h"
#include "platform/process.h"
#include "platform/whole_files.h"
#include "tools/database_model/parameter_file.h"
#include "tools/dbfiles/create_files.h"
#include "tools/database_model/create_database.h"
#include "tools/tvdb/busy_retry.h"
#include "tools/tvdb/check_data_space.h"
#include "tools/tvdb/collision_choice.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/file_access.h"
#include "tools/tvdb/file_copy.h"
#include "tools/tvdb/fresh_index_file.h"
#include "tools/tvdb/leftover_files.h"
#include "tools/tvdb/loss_list.h"
#include "tools/tvdb/old_index.h"
#include "tools/tvdb/open_set.h"
#include "tools/tvdb/progress.h"
#include "tools/tvdb/command_rebuild.h"
#include "tools/tvdb/raw_file.h"

namespace {

// Test hook: the process kills itself after this many keys have gone into
// the new files, as an interruption would.
long keys_before_kill() {
  const char* value = std::getenv("TVDB_TEST_KILL_AFTER_KEYS");
  return value != nullptr ? std::atol(value) : -1;
}

// The keys of one index, key_length bytes each, with their records' offsets,
// and the order in which they go into the new index. Kept this compact (no
// fixed 68-byte key per entry, no second copy for the collision pass) so
// that a million records of a 29-byte key take some 37 MB.
struct SortedKeys {
  std::size_t key_length = 0;
  std::vector<std::uint8_t> keys;
  std::vector<RecordOffset> offsets;
  std::vector<std::uint32_t> order;
  const std::uint8_t* key(std::uint32_t i) const { return keys.data() + i * key_length; }
};

// The nodes of a tree, written in position order, gathered into large writes.
class NodeStream {
 public:
  explicit NodeStream(std::string path) : path_(std::move(path)) {}
  // The node at position, which must follow the one before (or start behind
  // what the stream has written). false when a write failed.
  bool put(std::uint32_t position, const std::uint8_t* node, std::size_t length) {
    if (position != start_ + pending_.size() && !flush()) return false;
    if (pending_.empty()) start_ = position;
    pending_.insert(pending_.end(), node, node + length);
    return pending_.size() < gather_bytes || flush();
  }
  // Writes what is gathered, then 0xFF behind the used area up to the
  // header's physical end, as the engine's growth of the file leaves it.
  bool finish(const FileHeader& host) {
    if (!flush()) return false;
    const std::uint64_t used_end = static_cast<std::uint64_t>(host.last_used_byte) + 1;
    const std::uint64_t physical = static_cast<std::uint64_t>(host.physical_end) + 1;
    if (physical <= used_end) return true;
    const std::vector<std::uint8_t> released(physical - used_end, prefill_byte);
    if (!write_file_at(path_, used_end, released.data(), released.size())) return false;
    return true;
  }

 private:
  static constexpr std::size_t gather_bytes = 1u << 20;
  bool flush() {
    if (pending_.empty()) return true;
    if (!write_file_at(path_, start_, pending_.data(), pending_.size())) return false;
    pending_.clear();
    return true;
  }
  std::string path_;
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> pending_;
};

struct PreparedIndex {
  const IndexFileSpec* index_file;
  FreshIndexFile fresh;
  std::string new_name;
};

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
  sorted.order.resize(sorted.offsets.size());
  std::iota(sorted.order.begin(), sorted.order.end(), 0u);
  std::stable_sort(sorted.order.begin(), sorted.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return inspect_compare_keys(key.number, sorted.key(a), sorted.key(b)) < 0;
  });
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

void remove_new_files(const std::vector<PreparedIndex>& prepared) {
  for (const PreparedIndex& index : prepared) {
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

}  // namespace

int rebuild_data_file(const DatabaseLayout& whole, const DataFileSpec& data, RunTotals& totals, bool resumed) {
  if (data.indexes.empty()) {
    std::printf("%s: no indexes to rebuild\n", data.file_name.c_str());
    return exit_ok;
  }
  // A file another register holds is waited for before anything is written,
  // the lists included.
  std::vector<std::string> names{data.file_name};
  for (const IndexFileSpec& index : data.indexes) names.push_back(index.file_name);
  for (const std::string& name : names) {
    BusyWait wait("rebuild", name);
    std::string why = why_file_cannot_be_read(name);
    while (why == "is in use by another program" && wait.again()) why = why_file_cannot_be_read(name);
    if (why == "is in use by another program") {
      std::fprintf(stderr, "tvdb rebuild: %s %s; run rebuild with the other registers idle\n", name.c_str(), why.c_str());
      return exit_failed;
    }
  }
  RawFile file;
  if (!file.open(data.file_name)) {
    std::fprintf(stderr, "tvdb rebuild: %s cannot be opened: %s\n", data.file_name.c_str(),
                 file_failure_text(os_last_file_failure()).c_str());
    return exit_failed;
  }
  // A missing index holds nothing the records do not: it is made anew,
  // empty, from the parameter file, and then built like the others.
  for (const IndexFileSpec& index : data.indexes) {
    if (why_file_cannot_be_read(index.file_name) != "is missing") continue;
    if (std::string error = create_index_file(index.file_name, index_geometry(whole, index), false); !error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s is missing and cannot be made anew: %s\n", index.file_name.c_str(),
                   error.c_str());
      return exit_failed;
    }
    std::printf("%s: missing; made anew from the parameter file\n", index.file_name.c_str());
  }
  CheckReport quiet(true);
  const SlotMap map = check_data_space(data.file_name, file, quiet);
  if (!map.usable) {
    std::fprintf(stderr, "tvdb rebuild: %s: its header cannot be used; tvdb check says why, tvdb repair %d puts it right\n",
                 data.file_name.c_str(), data.number);
    return exit_failed;
  }

  // The keys of the old index whose records are gone are listed before the
  // old index is replaced: afterwards nothing else names them.
  const OldIndex old = read_old_index(data);
  for (const std::string& note : old.notes) std::printf("%s\n", note.c_str());
  const LossLists lists = keep_loss_lists(data, find_losses(data, old, fates_of(map, file)), {});
  if (!lists.error.empty()) {
    std::fprintf(stderr, "tvdb rebuild: %s; nothing was changed\n", lists.error.c_str());
    return exit_failed;
  }
  if (lists.lost != 0) totals.lost[data.number] = lists.lost;

  // Who stays on a collision is decided while the old indexes are in place.
  library_work_in_progress = true;
  const CollisionChoice choice = choose_collision_winners(whole, data, map, file, old);
  library_work_in_progress = false;
  totals.collisions += choice.count;
  int& collisions = totals.collisions;

  std::vector<PreparedIndex> prepared;
  for (const IndexFileSpec& index : data.indexes) {
    PreparedIndex item{&index, {}, index.file_name + rebuild_suffix};
    if (std::string error = make_fresh_index_file(index.file_name, item.fresh); !error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s: %s; tvdb repair %d makes it anew from the parameter file\n",
                   index.file_name.c_str(), error.c_str(), data.number);
      remove_new_files(prepared);
      return exit_failed;
    }
    if (item.fresh.old_headers.size() != index.members.size() + 1) {
      std::fprintf(stderr,
                   "tvdb rebuild: %s has %zu members, the parameter file describes %zu; tvdb repair %d makes it "
                   "anew from the parameter file\n",
                   index.file_name.c_str(), item.fresh.old_headers.size() - 1, index.members.size(), data.number);
      remove_new_files(prepared);
      return exit_failed;
    }
    for (const std::string& note : item.fresh.notes)
      std::printf("%s: %s\n", index.file_name.c_str(), note.c_str());
    const std::string error = [&]() -> std::string {
      if (write_whole_file(item.new_name.c_str(), item.fresh.bytes.data(), item.fresh.bytes.size()))
        return std::string();
      return "cannot write " + item.new_name + ": " + file_failure_text(os_last_file_failure());
    }();
    prepared.push_back(std::move(item));
    if (!error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s\n", error.c_str());
      remove_new_files(prepared);
      return exit_failed;
    }
  }

  const long kill_after = keys_before_kill();
  long keys_added = 0;
  for (PreparedIndex& index : prepared) {
    std::string error;
    std::string counts;
    NodeStream stream(index.new_name);
    FileHeader host;
    decode_file_header(index.fresh.bytes.data(), host);
    for (const KeySpec* key : index.index_file->keys()) {
      // The set is open only while the keys are made and sorted: the tree is
      // then written into the file by itself, and no handle of the set may
      // hold the file meanwhile.
      library_work_in_progress = true;
      if (open_layout_waiting("rebuild", rebuild_layout(whole, data), error) != 0) {
        library_work_in_progress = false;
        break;
      }
      FileHeader opened;
      SortedKeys entries;
      if (!inspect_file_header(key->number, opened))
        error = "key " + std::to_string(key->number) + " is not open";
      else
        entries = collect_keys(data, *key, *index.index_file, opened, map, file, choice, old, collisions);
      if (isam_close() != 0 && error.empty())
        error = "closing the set: " + describe_status(isam_status, isam_status_file);
      library_work_in_progress = false;
      if (!error.empty()) break;
      const int k = opened.member_number;
      if (k < 0 || static_cast<std::size_t>(k) >= index.fresh.old_headers.size()) {
        error = "key " + std::to_string(key->number) + " has no member in the file";
        break;
      }
      // Member 0 is the file's own header, which also keeps the used area.
      FileHeader other_member;
      if (k > 0)
        decode_file_header(index.fresh.bytes.data() + file_header_size * static_cast<std::size_t>(k), other_member);
      FileHeader& member = k > 0 ? other_member : host;
      Progress progress("rebuilding " + index.index_file->file_name + " key " + std::to_string(key->number),
                        entries.order.size());
      const BottomUpKey key_at = [&](std::size_t i, std::uint32_t& record) {
        if (kill_after >= 0 && keys_added == kill_after) os_end_process_abruptly();
        ++keys_added;
        progress.update(i + 1);
        const std::uint32_t entry = entries.order[i];
        record = entries.offsets[entry];
        return entries.key(entry);
      };
      const BottomUpWrite write = [&](std::uint32_t position, const std::uint8_t* node) {
        return stream.put(position, node, host.node_length);
      };
      error = build_member_bottom_up(host, member, entries.order.size(), key_at, write);
      if (error.empty() && !stream.finish(host)) error = "cannot write " + index.new_name;
      if (error.empty()) {
        std::uint8_t bytes[file_header_size];
        encode_file_header(member, bytes);
        bool ok = write_file_at(index.new_name, file_header_size * static_cast<std::uint64_t>(k), bytes, sizeof bytes);
        encode_file_header(host, bytes);
        ok = ok && (k == 0 || write_file_at(index.new_name, 0, bytes, sizeof bytes));
        if (!ok) error = "cannot write the headers of " + index.new_name;
      }
      if (!error.empty()) {
        error = "key " + std::to_string(key->number) + ": " + error;
        break;
      }
      counts += (counts.empty() ? "" : ", ") + std::string("key ") + std::to_string(key->number) + " " +
                std::to_string(entries.order.size()) + " entries";
    }
    if (!error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s: %s; the old index is left in place\n",
                   index.index_file->file_name.c_str(), error.c_str());
      remove_new_files(prepared);
      return exit_failed;
    }
    std::printf("%s: rebuilt: %s\n", index.index_file->file_name.c_str(), counts.c_str());
  }

  // Opening the set for the keys may have put the build's exclusive mode in
  // the headers; give every header its old mode back, put the files on disk,
  // and only then move them into place.
  for (const PreparedIndex& index : prepared) {
    bool ok = true;
    for (std::size_t k = 0; k < index.fresh.old_headers.size(); ++k) {
      std::uint8_t bytes[file_header_size];
      encode_file_header(index.fresh.old_headers[k], bytes);
      ok = ok && write_file_at(index.new_name, file_header_size * k + file_mode_offset, bytes + file_mode_offset,
                               file_mode_size);
    }
    if (!ok || !sync_file(index.new_name)) {
      std::fprintf(stderr, "tvdb rebuild: %s cannot be completed; the old index is left in place\n",
                   index.new_name.c_str());
      remove_new_files(prepared);
      return exit_failed;
    }
  }
  if (std::string error = begin_changes(data.number); !error.empty()) {
    std::fprintf(stderr, "tvdb rebuild: %s; the old index is left in place\n", error.c_str());
    remove_new_files(prepared);
    return exit_failed;
  }
  for (const PreparedIndex& index : prepared) {
    if (std::string error = keep_old_index(index.index_file->file_name, resumed); !error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s; the old index is left in place\n", error.c_str());
      remove_new_files(prepared);
      return exit_failed;
    }
  }
  for (const PreparedIndex& index : prepared) {
    if (os_file_replace(index.new_name.c_str(), index.index_file->file_name.c_str()) != 0) {
      std::fprintf(stderr, "tvdb rebuild: %s cannot replace %s: %s\n", index.new_name.c_str(),
                   index.index_file->file_name.c_str(), file_failure_text(os_last_file_failure()).c_str());
      return exit_failed;
    }
  }
  // The renames are only lasting once the directory is on disk.
  if (!sync_directory_of(data.file_name)) {
    std::fprintf(stderr, "tvdb rebuild: the directory of %s cannot be put on disk\n", data.file_name.c_str());
    return exit_failed;
  }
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
