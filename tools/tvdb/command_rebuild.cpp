// tvdb rebuild: every index of a data file built again from its active
// records. Each index file is written as NAME.new beside the old one, filled
// through the index engine, put on disk, and only then renamed over the old
// file, so an interruption at any point leaves the old index as it was.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "file/compare_keys.h"
#include "file/control_block.h"
#include "file/file_table.h"
#include "index/index_engine.h"
#include "isam/isam.h"
#include "isam/key_assembly.h"
#include "platform/file_failure.h"
#include "platform/named_files.h"
#include "platform/process.h"
#include "platform/whole_files.h"
#include "tools/sampledb/parameter_file.h"
#include "tools/tvdb/check_data_space.h"
#include "tools/tvdb/collision_choice.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/fresh_index_file.h"
#include "tools/tvdb/leftover_files.h"
#include "tools/tvdb/open_set.h"
#include "tools/tvdb/progress.h"
#include "tools/tvdb/rebuild_indexes.h"
#include "tools/tvdb/raw_file.h"

namespace {

// Ascending keys fill nodes best when most entries stay in a node that splits.
constexpr std::int16_t append_split_mode = 1;

// Test hook: the process kills itself after this many keys have gone into
// the new files, as an interruption would.
long keys_before_kill() {
  const char* value = std::getenv("TVDB_TEST_KILL_AFTER_KEYS");
  return value != nullptr ? std::atol(value) : -1;
}

struct Entry {
  std::uint8_t key[68];
  RecordOffset offset;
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
std::vector<Entry> collect_keys(const DataFileSpec& data, const KeySpec& key, const IndexFileSpec& index,
                                FileControlBlock* block, const SlotMap& map, const RawFile& file,
                                const CollisionChoice& choice, int& collisions) {
  static const std::vector<RecordOffset> none;
  const auto chosen = choice.left_out.find(key.number);
  const std::vector<RecordOffset>& left_out = chosen != choice.left_out.end() ? chosen->second : none;
  std::vector<Entry> entries;
  std::vector<std::uint8_t> record(map.record_length);
  for (RecordOffset offset : map.active) {
    if (std::binary_search(left_out.begin(), left_out.end(), offset)) continue;
    if (!file.read(offset, record.data(), record.size())) {
      std::printf("%s: offset %u: the record cannot be read; it is left out of key %d\n",
                  index.file_name.c_str(), offset, key.number);
      continue;
    }
    Entry entry{};
    entry.offset = offset;
    if (build_key(key.number, record.data(), entry.key, offset) == 0) continue;  // null key
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    return compare_keys(a.key, b.key, block) < 0;
  });
  const int length = block->header_image.key_length;
  const bool duplicates = block->header_image.duplicate_flag == 1;
  if (duplicates) return entries;
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (const Entry& entry : entries) {
    if (!kept.empty() && compare_keys(kept.back().key, entry.key, block) == 0) {
      report_collision(data, index, key.number, kept.back().offset, entry.offset,
                       show(entry.key, length, false), "the lower offset stays");
      ++collisions;
      continue;
    }
    kept.push_back(entry);
  }
  return kept;
}

void remove_new_files(const std::vector<PreparedIndex>& prepared) {
  for (const PreparedIndex& index : prepared) os_file_remove(index.new_name.c_str());
}

}  // namespace

int rebuild_data_file(const DatabaseLayout& whole, const DataFileSpec& data, int& collisions) {
  if (data.indexes.empty()) {
    std::printf("%s: no indexes to rebuild\n", data.file_name.c_str());
    return exit_ok;
  }
  RawFile file;
  if (!file.open(data.file_name)) {
    std::fprintf(stderr, "tvdb rebuild: %s cannot be opened: %s\n", data.file_name.c_str(),
                 file_failure_text(os_last_file_failure()).c_str());
    return exit_failed;
  }
  CheckReport quiet(true);
  const SlotMap map = check_data_space(data.file_name, file, quiet);
  if (!map.usable) {
    std::fprintf(stderr, "tvdb rebuild: %s: its header cannot be used; run tvdb check\n", data.file_name.c_str());
    return exit_failed;
  }

  // Who stays on a collision is decided while the old indexes are in place.
  library_work_in_progress = true;
  const CollisionChoice choice = choose_collision_winners(whole, data, map, file);
  library_work_in_progress = false;
  collisions += choice.count;

  std::vector<PreparedIndex> prepared;
  for (const IndexFileSpec& index : data.indexes) {
    PreparedIndex item{&index, {}, index.file_name + rebuild_suffix};
    if (std::string error = make_fresh_index_file(index.file_name, item.fresh); !error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s: %s\n", index.file_name.c_str(), error.c_str());
      remove_new_files(prepared);
      return exit_failed;
    }
    if (item.fresh.old_headers.size() != index.members.size() + 1) {
      std::fprintf(stderr, "tvdb rebuild: %s has %zu members, the parameter file describes %zu\n",
                   index.file_name.c_str(), item.fresh.old_headers.size() - 1, index.members.size());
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

  std::string error;
  library_work_in_progress = true;
  if (open_layout(rebuild_layout(whole, data), error) != 0) {
    library_work_in_progress = false;
    std::fprintf(stderr, "tvdb rebuild: %s: %s\n", data.file_name.c_str(), error.c_str());
    remove_new_files(prepared);
    return exit_failed;
  }
  const long kill_after = keys_before_kill();
  long keys_added = 0;
  int result = exit_ok;
  for (const PreparedIndex& index : prepared) {
    std::string counts;
    for (const KeySpec* key : index.index_file->keys()) {
      FileControlBlock* block = lookup_file(key->number);
      if (block == nullptr) {
        error = "key " + std::to_string(key->number) + " is not open";
        break;
      }
      std::vector<Entry> entries =
          collect_keys(data, *key, *index.index_file, block, map, file, choice, collisions);
      Progress progress("rebuilding " + index.index_file->file_name + " key " + std::to_string(key->number),
                        entries.size());
      std::size_t done = 0;
      for (Entry& entry : entries) {
        if (kill_after >= 0 && keys_added == kill_after) os_end_process_abruptly();
        const std::int16_t status = index_add_key(key->number, entry.key, entry.offset, append_split_mode);
        if (status != 0) {
          error = "key " + std::to_string(key->number) + " at offset " + std::to_string(entry.offset) + ": " +
                  describe_status(status, key->number);
          break;
        }
        ++keys_added;
        progress.update(++done);
      }
      if (!error.empty()) break;
      counts += (counts.empty() ? "" : ", ") + std::string("key ") + std::to_string(key->number) + " " +
                std::to_string(entries.size()) + " entries";
    }
    if (!error.empty()) {
      std::fprintf(stderr, "tvdb rebuild: %s: %s; the old index is left in place\n",
                   index.index_file->file_name.c_str(), error.c_str());
      result = exit_failed;
      break;
    }
    std::printf("%s: rebuilt: %s\n", index.index_file->file_name.c_str(), counts.c_str());
  }
  if (isam_close() != 0 && result == exit_ok) {
    std::fprintf(stderr, "tvdb rebuild: closing the set: %s\n", describe_status(isam_status, isam_status_file).c_str());
    result = exit_failed;
  }
  library_work_in_progress = false;
  if (result != exit_ok) {
    remove_new_files(prepared);
    return result;
  }

  // The build opened the new files exclusive; give every header its old mode
  // back, put the files on disk, and only then move them into place.
  for (const PreparedIndex& index : prepared) {
    bool ok = true;
    for (std::size_t k = 0; k < index.fresh.old_headers.size(); ++k) {
      std::uint8_t mode[2];
      put_u16(mode, index.fresh.old_headers[k].file_mode);
      ok = ok && write_file_at(index.new_name, file_header_size * k + 8, mode, sizeof mode);
    }
    if (!ok || !sync_file(index.new_name)) {
      std::fprintf(stderr, "tvdb rebuild: %s cannot be completed; the old index is left in place\n",
                   index.new_name.c_str());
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
  int collisions = 0;
  for (const DataFileSpec* data : selected)
    if (rebuild_data_file(layout, *data, collisions) != exit_ok) return exit_failed;
  if (collisions != 0) {
    std::printf("rebuild: %d record%s left out of an index without duplicates\n", collisions,
                collisions == 1 ? "" : "s");
    return exit_failed;
  }
  std::printf("rebuild: done\n");
  return exit_ok;
}
