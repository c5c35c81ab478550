/*
 * Finds the records that an old index names but the data file will not keep, and saves them and
 * the unproven slots in files before anything is changed. find_losses makes the list from the slot
 * fates; keep_loss_lists joins it with what a cut-off run left, writes the files and then sets the
 * marker through begin_changes; end_loss_lists removes the marker. The marker decides how existing
 * lists are treated: with it they are added to, without it they are moved aside before new ones
 * are written.
 */
#include "tools/tvdb/repair/loss_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

#include "platform/file_failure.h"
#include "platform/named_files.h"
#include "platform/whole_files.h"
#include "tools/tvdb/set/file_access.h"
#include "tools/tvdb/set/open_set.h"

namespace {

// Lines of the list shown on the terminal; the rest are in the file.
constexpr std::size_t lines_shown = 10;
// Lists larger than this are not read back by a later run, which then stops
// rather than write over them (a million lost records make some 40 MB).
constexpr std::size_t largest_list = 1u << 30;

std::string pending_name(FileNumber file) { return "tvdb-lost-" + std::to_string(file) + ".pending"; }

// Returns an empty string for a record that is kept. With first_slot 1024 and record_length 100,
// offset 1224 is slot 2, while 1250 leaves a remainder of 26 and so lies at no slot.
std::string why_lost(const SlotFates& fates, RecordOffset offset) {
  // The comparison comes first because the unsigned subtraction would wrap for an offset below
  // first_slot. record_length must not be 0, as it is the divisor here and below.
  if (offset < fates.first_slot || (offset - fates.first_slot) % fates.record_length != 0)
    return "no record slot lies at that offset";
  const std::uint64_t slot = (offset - fates.first_slot) / fates.record_length;
  if (slot >= fates.fate.size()) return "cut off by the end of the file";
  switch (fates.fate[slot]) {
    case SlotFates::kept: return {};
    case SlotFates::set_aside: return "its slot does not carry this key and was set aside as unproven";
    case SlotFates::past_used_end: return "its slot past the used end holds no record";
    default: return "its slot is released";
  }
}

// parse_list reads the fields back in this order, so the two must change together, and no field
// may hold a tab or a line end.
std::string line_of(const LostRecord& lost) {
  return std::to_string(lost.file) + "\t" + lost.key + "\t" + std::to_string(lost.offset) + "\t" +
         std::to_string(lost.key_number) + "\t" + lost.why + "\n";
}

// A cut-off run's list or unproven records, into `bytes` (empty when there
// are none). false when the file is there but cannot be read: this run's
// alone must not then be written over it, which would lose what it holds.
bool read_earlier(const std::string& name, std::string& bytes) {
  return read_whole_file(name.c_str(), bytes, largest_list) || !file_is_there(name);
}

// The lines of an earlier list that parse; others are skipped.
std::vector<LostRecord> parse_list(const std::string& text) {
  std::vector<LostRecord> records;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    // After the last field `at` becomes end + 1, which ends the loop. A tab found beyond this line
    // is cut back to its end, and a tab as the line's last character yields one more, empty field.
    for (std::size_t at = start; at <= end;) {
      std::size_t tab = text.find('\t', at);
      if (tab == std::string::npos || tab > end) tab = end;
      fields.push_back(text.substr(at, tab - at));
      at = tab + 1;
    }
    // The three numbers must not be empty, or the line is skipped; an empty key or reason is
    // accepted.
    if (fields.size() == 5 && !fields[0].empty() && !fields[2].empty() && !fields[3].empty())
      records.push_back({static_cast<FileNumber>(std::atoi(fields[0].c_str())), fields[1],
                         static_cast<RecordOffset>(std::strtoul(fields[2].c_str(), nullptr, 10)),
                         static_cast<FileNumber>(std::atoi(fields[3].c_str())), fields[4]});
    start = end + 1;
  }
  return records;
}

// Writes the bytes as `name`, complete or not at all: through NAME.part, put
// on disk, then renamed, and the directory put on disk.
bool write_complete(const std::string& name, const std::string& bytes) {
  const std::string part = name + ".part";
  if (!write_whole_file(part.c_str(), bytes.data(), bytes.size(), true)) return false;
  // A directory that cannot be synced counts as failure too, since the rename might then not
  // outlast a power loss.
  return os_file_replace(part.c_str(), name.c_str()) == 0 && os_sync_directory_of(name.c_str()) == 0;
}

// Moves a finished run's list out of the way: NAME.1, NAME.2, ... the first free.
std::string move_aside(const std::string& name) {
  for (int n = 1;; ++n) {
    const std::string aside = name + "." + std::to_string(n);
    if (file_is_there(aside)) continue;
    // An empty name tells the caller that the rename failed.
    if (os_file_replace(name.c_str(), aside.c_str()) != 0) return {};
    return aside;
  }
}

// Reported once per run and file, and again only when a later call adds to it.
std::set<std::tuple<FileNumber, std::size_t, std::size_t>>& already_said() {
  static std::set<std::tuple<FileNumber, std::size_t, std::size_t>> said;
  return said;
}

}  // namespace

std::string loss_list_name(FileNumber file) { return "tvdb-lost-" + std::to_string(file) + ".txt"; }
std::string unproven_file_name(FileNumber file) { return "tvdb-unproven-" + std::to_string(file) + ".raw"; }

// Only the marker's presence counts; its text is for people.
bool loss_lists_pending(FileNumber file) { return file_is_there(pending_name(file)); }

std::vector<LostRecord> find_losses(const DataFileSpec& data, const OldIndex& old, const SlotFates& fates) {
  std::vector<LostRecord> lost;
  // The upper 32 bits of an entry are its offset, so in sorted order the entries of one offset lie
  // side by side. The loop goes from group to group and asks why_lost once for each.
  for (std::size_t i = 0; i < old.by_offset.size();) {
    const RecordOffset offset = static_cast<RecordOffset>(old.by_offset[i] >> 32);
    std::size_t end = i;
    while (end < old.by_offset.size() && static_cast<RecordOffset>(old.by_offset[end] >> 32) == offset) ++end;
    const std::string why = why_lost(fates, offset);
    if (!why.empty()) {
      // by_offset sorts the entries of one offset by member: the first member is the first key.
      const std::size_t member = static_cast<std::uint32_t>(old.by_offset[i]) >> 26;
      for (std::size_t j = i; j < end; ++j) {
        // The low word holds the member in its upper 6 bits and the entry's number within that
        // member in the lower 26: 0x08000005 is member 2, entry 5.
        const std::uint32_t low = static_cast<std::uint32_t>(old.by_offset[j]);
        // Further members name the same record by their own keys and would list its loss again.
        // The first member itself gives several lines if it names the offset more than once.
        if ((low >> 26) != member) break;
        const OldMemberEntries& entries = old.members[member];
        lost.push_back({data.number, key_text(entries.value(low & ((1u << 26) - 1)), entries.value_length), offset,
                        entries.key->number, why});
      }
    }
    i = end;
  }
  return lost;
}

LossLists keep_loss_lists(const DataFileSpec& data, const std::vector<LostRecord>& found,
                          const std::vector<std::uint8_t>& unproven_records) {
  LossLists result;
  const std::string list = loss_list_name(data.number);
  const std::string raw = unproven_file_name(data.number);
  const std::string marker = pending_name(data.number);
  const bool pending = file_is_there(marker);
  std::string list_text;
  std::string raw_bytes;
  // Without the marker both texts stay empty, so the lists of a finished run play no part in the
  // merge.
  if (pending) {
    for (const auto& [name, bytes] : {std::pair<const std::string*, std::string*>{&list, &list_text},
                                      std::pair<const std::string*, std::string*>{&raw, &raw_bytes}}) {
      if (!read_earlier(*name, *bytes)) {
        result.error = "the cut-off run's " + *name + " cannot be read";
        return result;
      }
    }
  }
  std::vector<LostRecord> records = parse_list(list_text);
  const std::size_t earlier = records.size();
  // A loss is known by offset, key number and key. The reason is left out, so a record found again
  // for another reason keeps the line the earlier run gave it.
  std::set<std::tuple<RecordOffset, FileNumber, std::string>> listed;
  for (const LostRecord& lost : records) listed.emplace(lost.offset, lost.key_number, lost.key);
  for (const LostRecord& lost : found)
    if (listed.emplace(lost.offset, lost.key_number, lost.key).second) records.push_back(lost);

  const std::size_t earlier_raw = raw_bytes.size();
  // At least 1, because the loops below step by this length and would not end with 0; the counts
  // reported further down divide by it as well.
  const std::size_t length = static_cast<std::size_t>(std::max<int>(data.record_length, 1));
  std::set<std::string> saved;
  // Whole records are compared by their bytes, so a slot that the cut-off run already copied is
  // not appended again.
  for (std::size_t r = 0; r + length <= raw_bytes.size(); r += length) saved.insert(raw_bytes.substr(r, length));
  // A rest shorter than one record is not taken: at length 100, 250 bytes give the records at 0
  // and 100.
  for (std::size_t at = 0; at + length <= unproven_records.size(); at += length) {
    std::string record(unproven_records.begin() + static_cast<std::ptrdiff_t>(at),
                       unproven_records.begin() + static_cast<std::ptrdiff_t>(at + length));
    if (saved.insert(record).second) raw_bytes += record;
  }
  // Nothing was found now or carried over, so no list is written and no marker is set here.
  if (records.empty() && raw_bytes.empty()) return result;
  result.lost = records.size();

  // Both lists can only have grown since their earlier sizes were taken, so an unequal size means
  // new content. If neither grew, what they hold came from a pending run, whose marker already
  // stands, and the writing can be skipped.
  const bool new_list = records.size() != earlier;
  const bool new_raw = raw_bytes.size() != earlier_raw;
  if (new_list || new_raw) {
    for (const auto& [name, renewed] : {std::pair{list, new_list}, std::pair{raw, new_raw}}) {
      // Only a finished run's file that is about to be replaced moves aside. One without new
      // content stays, and a pending run's file is rewritten under its own name with its earlier
      // content included.
      if (!renewed || pending || !file_is_there(name)) continue;
      const std::string aside = move_aside(name);
      if (aside.empty()) {
        result.error = name + " of an earlier run cannot be moved aside";
        return result;
      }
      std::printf("%s: the earlier run's %s is kept as %s\n", data.file_name.c_str(), name.c_str(), aside.c_str());
    }
    std::string text;
    for (const LostRecord& lost : records) text += line_of(lost);
    if ((new_list && !write_complete(list, text)) || (new_raw && !write_complete(raw, raw_bytes))) {
      result.error = "cannot write " + (new_list ? list : raw);
      return result;
    }
    // Set after the lists are written: if the run were cut off with the marker already there, the
    // next one could take a finished run's list for a cut-off run's and add to it.
    if (std::string error = begin_changes(data.number); !error.empty()) {
      result.error = error;
      return result;
    }
  }

  // Once the marker stands, later calls read the lists back and only add to them, so equal sizes
  // mean that nothing is new. Such a call still returns the number of lost records, just without
  // the messages.
  const auto said = std::make_tuple(data.number, records.size(), raw_bytes.size());
  if (already_said().count(said) != 0) return result;
  already_said().insert(said);
  if (pending && earlier != 0)
    std::printf("%s: a run cut off before it ended listed %zu lost record%s in %s; this run completes that list\n",
                data.file_name.c_str(), earlier, earlier == 1 ? "" : "s", list.c_str());
  if (pending && earlier_raw != 0)
    std::printf("%s: a run cut off before it ended set %zu unproven slot%s aside in %s; this run completes it\n",
                data.file_name.c_str(), earlier_raw / length, earlier_raw / length == 1 ? "" : "s", raw.c_str());
  if (!records.empty()) {
    std::printf("%s: %zu record%s lost: the old index names %s, the data file no longer holds %s active and "
                "whole; listed in %s (file, key, offset, key number, why)\n",
                data.file_name.c_str(), records.size(), records.size() == 1 ? "" : "s",
                records.size() == 1 ? "it" : "them", records.size() == 1 ? "it" : "them", list.c_str());
    for (std::size_t i = 0; i < records.size() && i < lines_shown; ++i)
      std::printf("  lost: key %d %s at offset %u: %s\n", records[i].key_number, records[i].key.c_str(),
                  records[i].offset, records[i].why.c_str());
    if (records.size() > lines_shown) std::printf("  ... and %zu more in %s\n", records.size() - lines_shown, list.c_str());
  }
  if (!raw_bytes.empty())
    std::printf("%s: %zu unproven slot%s copied to %s (raw records; tvdb load %d %s takes them back)\n",
                data.file_name.c_str(), raw_bytes.size() / length, raw_bytes.size() / length == 1 ? "" : "s",
                raw.c_str(), data.number, raw.c_str());
  return result;
}

std::string pending_marker_name(FileNumber file) { return pending_name(file); }

std::string begin_changes(FileNumber file) {
  const std::string marker = pending_name(file);
  // An existing marker is left as it is, so this may be called again within a run or after one
  // that was cut off.
  if (file_is_there(marker)) return {};
  const std::string text = "a repair or rebuild of file " + std::to_string(file) +
                           " is under way; running it again finishes it\n";
  return write_complete(marker, text) ? std::string() : "cannot write " + marker;
}

void end_loss_lists(FileNumber file) {
  // A marker left behind would have the next run take these lists for a
  // cut-off run's and add to them: said, since nothing else would tell.
  const std::string marker = pending_name(file);
  // A missing marker is no failure, since a run that never set one may end here too.
  if (os_file_remove(marker.c_str()) != 0 && os_last_file_failure().kind != FileFailure::no_such_file)
    std::fprintf(stderr, "tvdb: %s cannot be removed: %s\n", marker.c_str(),
                 file_failure_text(os_last_file_failure()).c_str());
}
