// tvdb repair: makes every finding of check about a data file's record space
// go away without losing an active record, then rebuilds that file's
// indexes. The record count, the released-slot chain and the header's used
// and physical ends are worked out again from the file itself; leftover
// NAME.new files of an interrupted rebuild are removed. Before the first
// change the data file is copied to NAME.bak. The file is held exclusively
// while it is changed, so a register that starts meanwhile is refused rather
// than served a half-repaired file.
//
// Cut off at any moment, the repair leaves what the next run finishes: the
// plan is worked out from the slots' first bytes, which the repair never
// changes inside the used space; the header is written last; NAME.repairing
// marks a repair under way. It is written only after NAME.bak is complete,
// and a later run keeps that NAME.bak (rather than refusing it) only while it
// still matches every byte of the file that a repair never changes.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "file/create_files.h"
#include "isam/isam.h"
#include "platform/file_failure.h"
#include "platform/named_files.h"
#include "platform/os_files.h"
#include "platform/whole_files.h"
#include "tools/database_model/create_database.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/check/check_data_space.h"
#include "tools/tvdb/check/check_keys.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/repair/command_rebuild.h"
#include "tools/tvdb/repair/file_copy.h"
#include "tools/tvdb/repair/fresh_index_file.h"
#include "tools/tvdb/repair/leftover_files.h"
#include "tools/tvdb/repair/loss_list.h"
#include "tools/tvdb/repair/old_index.h"
#include "tools/tvdb/repair/record_space_repair.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/file_access.h"
#include "tools/tvdb/set/one_file_layout.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/tvdb/set/raw_file.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

// For files a run writes afresh or believes only with their backup (a
// marker, a part copy): one that cannot be removed does no harm.
void remove_file(const std::string& name) { static_cast<void>(os_file_remove(name.c_str())); }

// True when the file `other` holds exactly the bytes of the file open on the handle.
bool files_are_identical(int handle, const std::string& other) {
  const int copy = os_file_open_reading(other.c_str());
  if (copy < 0) return false;
  const std::int64_t length = os_file_length(handle);
  bool same = length >= 0 && os_file_length(copy) == length && os_file_seek(handle, 0) == 0 &&
              os_file_seek(copy, 0) == 0;
  std::vector<std::uint8_t> mine(1u << 20);
  std::vector<std::uint8_t> theirs(1u << 20);
  for (std::int64_t done = 0; same && done < length;) {
    const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(mine.size(), length - done));
    same = os_file_read(handle, mine.data(), want) == static_cast<int>(want) &&
           os_file_read(copy, theirs.data(), want) == static_cast<int>(want) &&
           std::equal(mine.begin(), mine.begin() + want, theirs.begin());
    done += want;
  }
  static_cast<void>(os_file_close(copy));  // only read
  return same;
}

// The record space of one data file. exit_ok, or exit_failed with the reason
// on stderr. What the plan cannot keep of what `old` names is listed before
// the first change.
int repair_record_space(const DataFileSpec& data, std::uint16_t node_length_limit, bool force,
                        bool trust_parameter_file, const OldIndex& old, RunTotals& totals) {
  const std::string& name = data.file_name;
  const std::string backup = name + ".bak";
  const std::string marker = name + ".repairing";
  remove_file(backup + ".part");
  BusyWait wait("repair", name);
  int handle = os_file_open(name.c_str(), ShareMode::exclusive);
  while (handle < 0 && os_last_file_failure().kind == FileFailure::in_use && wait.again())
    handle = os_file_open(name.c_str(), ShareMode::exclusive);
  if (handle < 0) {
    const FileFailureReport failure = os_last_file_failure();
    std::string why = why_file_cannot_be_changed(name, failure);
    if (failure.kind == FileFailure::in_use) why += "; run repair with the other registers idle";
    else if (failure.kind == FileFailure::permission_denied || failure.kind == FileFailure::read_only_file_system)
      why += "; run repair where the database files may be written (a copy, or as their owner)";
    std::fprintf(stderr, "tvdb repair: %s %s\n", name.c_str(), why.c_str());
    return exit_failed;
  }
  const RecordSpacePlan plan = plan_record_space_repair(handle, data, node_length_limit, trust_parameter_file, old);
  std::string error = plan.refused.empty() ? std::string() : name + ": " + plan.refused + "; it cannot be repaired";
  if (error.empty() && plan.needed()) {
    // A marker is believed only while the backup still holds what this
    // repair never changes; one left by a run that failed long ago, beside a
    // backup of another state, would otherwise let this run go without one.
    const bool backup_there = file_is_there(backup);
    const bool resuming = backup_there && file_is_there(marker) && backup_matches_untouched_part(handle, backup, plan);
    if (!resuming) remove_file(marker);
    // A backup identical to the file is as good as a fresh copy (a run cut
    // off between its copy and its marker leaves one).
    const bool backup_is_the_file = backup_there && !resuming && files_are_identical(handle, backup);
    // Every slot the repair changes goes into tvdb-undo.log first; a log
    // that cannot take it stops the repair before anything is written.
    const bool slots_change = !plan.links.empty() || plan.tail_to > plan.tail_from;
    const std::string log_failure = slots_change ? undo_log_writable() : std::string();
    if (!resuming && !backup_is_the_file && backup_there && !force) {
      error = backup + " exists already; move it away, or give --force to replace it";
    } else if (!log_failure.empty()) {
      error = name + ": " + log_failure + "; repair logs every slot it changes there for tvdb undo, so nothing " +
              "was changed";
    } else {
      // What cannot be kept is listed before the first change.
      const LossLists lists = keep_loss_lists(data, find_losses(data, old, plan.fates), plan.unproven_records);
      if (!lists.error.empty()) error = lists.error + "; nothing was changed";
      if (lists.lost != 0) totals.lost[data.number] = lists.lost;
      if (error.empty()) error = begin_changes(data.number);
      // The marker is written only once the backup is complete and on disk.
      if (error.empty() && !resuming && !backup_is_the_file) {
        error = copy_open_file(handle, backup);
        if (error.empty()) std::printf("%s: copied to %s\n", name.c_str(), backup.c_str());
      }
      if (error.empty() && !resuming && !write_whole_file(marker.c_str(), "\n", 1, true))
        error = "cannot write " + marker;
      if (error.empty()) error = apply_record_space_repair(handle, plan, data.number, name);
      os_flush_written_files();
      if (error.empty())
        for (const std::string& change : plan.changes) std::printf("%s: %s\n", name.c_str(), change.c_str());
    }
  } else if (error.empty()) {
    std::printf("%s: record space sound\n", name.c_str());
  }
  // A close that fails after changes may have lost some of them: the marker
  // stays, and the run must be made again.
  if (os_file_close(handle) != 0 && error.empty() && plan.needed())
    error = name + " cannot be closed after its changes; run repair again";
  if (!error.empty()) {
    std::fprintf(stderr, "tvdb repair: %s\n", error.c_str());
    return exit_failed;
  }
  remove_file(marker);
  return exit_ok;
}

// Why an index file cannot be rebuilt from its own headers (missing, headers
// unreadable or unusable, members or keys that are not the parameter file's),
// or empty when it can. A file held by another program is not the index's
// fault and is left to the rebuild to report.
std::string index_file_damage(const DatabaseLayout& layout, const IndexFileSpec& index) {
  const std::string why = why_file_cannot_be_read(index.file_name);
  if (why == "is missing") return why;
  if (!why.empty()) return {};
  FreshIndexFile fresh;
  if (std::string error = make_fresh_index_file(index.file_name, fresh); !error.empty()) return error;
  if (fresh.old_headers[0].node_length > layout.node_length())
    return "its node length " + std::to_string(fresh.old_headers[0].node_length) + " exceeds the parameter file's " +
           std::to_string(layout.node_length());
  const std::vector<const KeySpec*> keys = index.keys();
  if (fresh.old_headers.size() != keys.size())
    return "it has " + std::to_string(fresh.old_headers.size()) + " members, the parameter file " +
           std::to_string(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const FileHeader& header = fresh.old_headers[k];
    if (header.format_word != expected_format || header.file_type != file_type_index)
      return "member " + std::to_string(k) + "'s header is not that of an index";
    const int type = header.key_type & ~0x10;
    if (type != 0 && type != 1) return "member " + std::to_string(k) + " has key type " + std::to_string(header.key_type);
    if (header.key_length != keys[k]->key_length || (header.duplicate_flag == 1) != keys[k]->allows_duplicates())
      return "member " + std::to_string(k) + " has key length " + std::to_string(header.key_length) +
             (header.duplicate_flag == 1 ? " with" : " without") + " duplicates, not the parameter file's";
  }
  return {};
}

// Index files that cannot be rebuilt from their own headers are made anew,
// empty, from the parameter file; the rebuild then fills them. They hold
// nothing that the records do not.
int remake_unusable_indexes(const DatabaseLayout& layout, const DataFileSpec& data, bool resumed) {
  for (const IndexFileSpec& index : data.indexes) {
    const std::string damage = index_file_damage(layout, index);
    if (damage.empty()) continue;
    std::string error = begin_changes(data.number);
    if (error.empty()) error = keep_old_index(index.file_name, resumed);
    if (!error.empty()) {
      std::fprintf(stderr, "tvdb repair: %s; it is left as it is\n", error.c_str());
      return exit_failed;
    }
    if (std::string error = create_index_file(index.file_name, index_geometry(layout, index), true); !error.empty()) {
      std::fprintf(stderr, "tvdb repair: %s cannot be made anew: %s\n", index.file_name.c_str(), error.c_str());
      return exit_failed;
    }
    std::printf("%s: %s; made anew from the parameter file\n", index.file_name.c_str(), damage.c_str());
  }
  return exit_ok;
}

// True when check would find nothing to say about the indexes of the data
// file: then a rebuild is not needed, and a sound database is left byte for
// byte as it is.
bool indexes_agree(const DatabaseLayout& layout, const DataFileSpec& data) {
  RawFile file;
  if (data.indexes.empty()) return true;
  if (!file.open(data.file_name)) return false;
  CheckReport quiet(true);
  const SlotMap map = check_data_space(data.file_name, file, quiet);
  if (!map.usable || quiet.findings() != 0) return false;
  for (const IndexFileSpec& index : data.indexes)
    if (file_is_there(index.file_name + rebuild_suffix)) return false;
  std::string error;
  library_work_in_progress = true;
  if (open_layout_waiting("repair", one_file_layout(layout, data, true), error) != 0) {
    library_work_in_progress = false;
    return false;
  }
  check_data_file_keys(data, map, file, quiet);
  const bool closed = isam_close() == 0;
  library_work_in_progress = false;
  return closed && quiet.findings() == 0;
}

}  // namespace

int command_repair(const Arguments& args) {
  bool force = false;
  bool trust_parameter_file = false;
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (arg == "--force" || arg == "-f") force = true;
    else if (arg == "--trust-parameter-file") trust_parameter_file = true;
    else if (!arg.empty() && arg[0] == '-') return usage_error("repair: unknown option '" + arg + "'");
    else positional.push_back(arg);
  }
  if (positional.size() > 1) return usage_error("repair: at most one file number");
  FileNumber number = 0;
  if (positional.size() == 1 && !parse_file_number(positional[0], number))
    return usage_error("repair: '" + positional[0] + "' is not a file number (0 to 49)");
  DatabaseLayout layout;
  if (std::string error = read_parameter_file(default_parameter_file, layout); !error.empty()) {
    std::fprintf(stderr, "tvdb repair: %s: %s\n", default_parameter_file, error.c_str());
    return exit_failed;
  }
  std::vector<const DataFileSpec*> selected;
  if (positional.size() == 1) {
    const DataFileSpec* data = layout.data_file(number);
    if (data == nullptr) {
      std::fprintf(stderr, "tvdb repair: %d is not a data file of the set\n", number);
      return exit_failed;
    }
    selected.push_back(data);
  } else {
    for (const DataFileSpec& data : layout.data_files) selected.push_back(&data);
  }

  // A file that cannot be repaired does not stop the others.
  RunTotals totals;
  int failed = 0;
  std::vector<FileNumber> files;
  for (const DataFileSpec* data : selected) {
    files.push_back(data->number);
    // A data file that cannot be reached is named once, before its
    // leftovers and its old index are looked for where it is not.
    if (const std::string why = why_file_cannot_be_read(data->file_name);
        !why.empty() && why != "is in use by another program") {
      std::fprintf(stderr, "tvdb repair: %s %s%s\n", data->file_name.c_str(), why.c_str(),
                   why == "is missing" ? "; restore it from a backup (or run tvdb in the database directory)" : "");
      ++failed;
      continue;
    }
    const bool resumed = loss_lists_pending(data->number);
    for (const std::string& leftover : leftover_rebuild_files(layout, data)) {
      if (os_file_remove(leftover.c_str()) != 0) {
        std::fprintf(stderr, "tvdb repair: %s, left behind by an interrupted rebuild, cannot be removed: %s\n",
                     leftover.c_str(), file_failure_text(os_last_file_failure()).c_str());
        continue;
      }
      std::printf("removed %s, left behind by an interrupted rebuild\n", leftover.c_str());
    }
    // The old index is read before anything changes: it proves records past
    // a damaged used end, and it names the records that cannot be kept.
    const OldIndex old = read_old_index(*data);
    for (const std::string& note : old.notes) std::printf("%s\n", note.c_str());
    if (repair_record_space(*data, layout.node_length(), force, trust_parameter_file, old, totals) != exit_ok ||
        remake_unusable_indexes(layout, *data, resumed) != exit_ok) {
      ++failed;
      continue;
    }
    if (indexes_agree(layout, *data)) {
      if (!data->indexes.empty()) std::printf("%s: indexes agree with the records\n", data->file_name.c_str());
      continue;
    }
    if (rebuild_data_file(layout, *data, totals, resumed) != exit_ok) ++failed;
  }
  return end_run("repair", files, failed, totals);
}
