#include "tools/tvdb/record_space_repair.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "file/slot_format.h"
#include "file/status_codes.h"

#include "isam/isam_examine.h"
#include "tools/dbfiles/create_files.h"
#include "tools/database_model/create_database.h"
#include "platform/os_files.h"
#include "platform/process.h"
#include "tools/tvdb/loss_list.h"
#include "tools/tvdb/raw_file.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

// Offsets are compared as signed 32-bit numbers: the record space ends below 2^31.
constexpr std::uint64_t largest_end = 0x7FFFFFFFu;

// Exactly count bytes at position, or false.
bool read_at(int handle, std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
  return position + count <= largest_end + 1 && read_exactly_at(handle, position, buffer, count);
}

bool write_at(int handle, std::uint64_t position, const std::uint8_t* buffer, std::size_t count) {
  if (os_file_seek(handle, static_cast<std::uint32_t>(position)) != 0) return false;
  return os_file_write(handle, buffer, static_cast<std::uint32_t>(count)) == static_cast<int>(count);
}

// Test hook: the process ends abruptly after this many writes, as a kill would.
long writes_before_kill() {
  const char* value = std::getenv("TVDB_TEST_KILL_AFTER_WRITES");
  return value != nullptr ? std::atol(value) : -1;
}

// Reads a file in blocks of a megabyte, one byte or a few at a time.
class BlockReader {
 public:
  BlockReader(int handle, std::uint64_t length) : handle_(handle), length_(length) {}
  // The byte at position, or -1 when it cannot be read.
  int at(std::uint64_t position) {
    if (position >= length_) return -1;
    if (position < start_ || position >= start_ + block_.size()) {
      start_ = position;
      block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(1u << 20, length_ - position)));
      if (!read_at(handle_, start_, block_.data(), block_.size())) {
        block_.clear();
        return -1;
      }
    }
    return block_[static_cast<std::size_t>(position - start_)];
  }

 private:
  int handle_;
  std::uint64_t length_;
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> block_;
};

std::string change(const char* field, std::uint64_t from, std::uint64_t to) {
  return std::string(field) + " " + std::to_string(from) + " -> " + std::to_string(to);
}

// Why the header's geometry cannot be the file's, or empty when it can: not
// a data file's header, sizes that cannot be used, or a record length that
// the keys of the parameter file do not fit while its own length would.
std::string header_damage(const FileHeader& header, const DataFileSpec& described, bool trust_parameter_file) {
  if (header.format_word != expected_format || header.file_type != file_type_data)
    return "it is not that of a data file";
  if (inspect_data_geometry(header) != 0)
    return "its record length " + std::to_string(header.record_length) + " cannot be used";
  if (header.record_length != static_cast<std::uint16_t>(described.record_length)) {
    const auto fits = [&](std::uint16_t length) {
      for (const KeySpec* key : described.keys())
        for (const SegmentSpec& segment : key->segments)
          if (segment.position < 0 || segment.position + segment.length > length) return false;
      return true;
    };
    if (!fits(header.record_length) && fits(static_cast<std::uint16_t>(described.record_length)))
      return "its record length " + std::to_string(header.record_length) + " does not hold the keys";
    if (trust_parameter_file)
      return "its record length " + std::to_string(header.record_length) + " is not the parameter file's";
  }
  return {};
}

}  // namespace

std::vector<std::string> unused_fields_in_the_way(const FileHeader& header, std::uint16_t node_length_limit) {
  std::vector<std::string> found;
  const auto add = [&](const char* field, long long value) { found.push_back(std::string(field) + " " + std::to_string(value)); };
  if (header.update_flag != 0) add("update flag", header.update_flag);
  if (header.member_count != 0) add("member count", header.member_count);
  if (header.member_number != 0) add("member number", header.member_number);
  if (header.key_length > 64 || header.key_length < 0) add("key length", header.key_length);
  if (header.node_length > node_length_limit) add("node length", header.node_length);
  if ((header.key_type & 0x0C) != 0 || header.key_type == 2 || header.key_type == 3) add("key type", header.key_type);
  return found;
}

RecordSpacePlan plan_record_space_repair(int handle, const DataFileSpec& described, std::uint16_t node_length_limit,
                                         bool trust_parameter_file, const OldIndex& old) {
  RecordSpacePlan plan;
  const std::int64_t file_length = os_file_length(handle);
  if (file_length < 0) {
    plan.refused = "its length cannot be read";
    return plan;
  }
  // The header as the parameter file would have made it, for a header whose
  // geometry is damaged: format, type, record length, extension size and
  // mode from there, the counts worked out below as for any header.
  const FileHeader made = empty_data_header(data_geometry(described));
  FileHeader header = made;
  std::uint8_t header_bytes[file_header_size];
  std::string damage = "it cannot be read";
  if (file_length >= file_header_size && read_at(handle, 0, header_bytes, sizeof header_bytes)) {
    decode_file_header(header_bytes, header);
    damage = header_damage(header, described, trust_parameter_file);
    // The header's record length is the one in force, and a parameter file
    // may give another; when they differ, which one is damaged cannot be told
    // from here, and reading the slots with the wrong one would write links
    // into the middle of records. Only the technician can say.
    if (damage.empty() && header.record_length != static_cast<std::uint16_t>(described.record_length)) {
      plan.refused = "its header's record length " + std::to_string(header.record_length) +
                     " is not the parameter file's " + std::to_string(described.record_length) +
                     "; if the parameter file is right, run tvdb repair --trust-parameter-file " +
                     std::to_string(described.number);
      return plan;
    }
  }
  if (!damage.empty()) {
    if (inspect_data_geometry(made) != 0) {
      plan.refused = "its header cannot be used (" + damage + "), nor the parameter file's record length";
      return plan;
    }
    plan.changes.push_back("header: " + damage + "; format, type, record length " +
                           std::to_string(made.record_length) + ", extension size and mode taken from the parameter file");
    const FileHeader old = header;
    header = made;
    // The serial counter only grows: keep what the old header says when it is larger.
    header.serial_counter = std::max(old.serial_counter, made.serial_counter);
    header.entry_count = old.entry_count;
    header.deleted_chain_head = old.deleted_chain_head;
    header.last_used_byte = old.last_used_byte;
    header.physical_end = old.physical_end;
  }
  // Fields a data file does not use, in values that keep the set from opening
  // it (a stale update mark, member fields, sizes beyond the node buffers),
  // are given the values a new data file has.
  const auto reset = [&](const char* field, auto& value, auto fresh) {
    if (value == fresh) return;
    plan.changes.push_back("header: " + change(field, static_cast<std::uint64_t>(value), static_cast<std::uint64_t>(fresh)));
    value = fresh;
  };
  // The conditions of unused_fields_in_the_way, which check reports.
  if (header.update_flag != 0) reset("update flag", header.update_flag, made.update_flag);
  if (header.member_count != 0) reset("member count", header.member_count, made.member_count);
  if (header.member_number != 0) reset("member number", header.member_number, made.member_number);
  if (header.key_length > 64 || header.key_length < 0) reset("key length", header.key_length, made.key_length);
  if (header.node_length > node_length_limit) reset("node length", header.node_length, made.node_length);
  if ((header.key_type & 0x0C) != 0 || header.key_type == 2 || header.key_type == 3)
    reset("key type", header.key_type, made.key_type);

  const std::uint64_t length = static_cast<std::uint64_t>(file_length);
  BlockReader bytes(handle, std::min(length, largest_end + 1));
  const std::uint64_t record_length = header.record_length;
  const std::uint64_t first = inspect_first_slot(header.record_length);

  // Whole slots the file really holds (below the largest offset the layer can use).
  const std::uint64_t usable_end = std::min(length, largest_end + 1);
  const std::uint64_t whole = usable_end > first ? (usable_end - first) / record_length : 0;
  // Slots the header hands out: up to last_used_byte, as far as they are whole.
  const std::int64_t claimed_end = static_cast<std::int64_t>(header.last_used_byte) + 1;
  std::uint64_t used = claimed_end > static_cast<std::int64_t>(first)
                           ? (static_cast<std::uint64_t>(claimed_end) - first) / record_length
                           : 0;
  used = std::min(used, whole);
  // Past the used end a slot is a record only with proof that an add put it
  // there: an entry of the old index for its offset that holds the key its
  // bytes carry. The used end moves to the last slot so proven, wherever a
  // damaged header put it; between the old used end and there, slots that
  // look active but that nothing proves are set aside and released.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(record_length));
  const auto read_slot = [&](std::uint64_t at) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      const int byte = bytes.at(at + i);
      if (byte < 0) return false;
      record[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
  };
  std::uint64_t proven_end = used;
  std::vector<std::uint64_t> proven;
  for (std::uint64_t slot = used; slot < whole && old.entry_count() != 0; ++slot) {
    const std::uint64_t at = first + slot * record_length;
    const int mark = bytes.at(at);
    if (mark < 0 || mark == released_mark || !read_slot(at)) continue;
    if (old_index_proves(old, static_cast<RecordOffset>(at), record.data(), record.size())) {
      proven.push_back(at);
      proven_end = slot + 1;
    }
  }
  const std::uint64_t old_used = used;
  used = proven_end;
  // A slot each for the first few; a million would drown the rest.
  constexpr std::size_t slots_named = 10;
  for (std::size_t i = 0; i < proven.size() && i < slots_named; ++i)
    plan.changes.push_back("slot " + std::to_string(proven[i]) +
                           " past the used end taken in as an active record: the old index holds its key at that offset");
  if (proven.size() > slots_named)
    plan.changes.push_back(std::to_string(proven.size() - slots_named) +
                           " more slots past the used end taken in as active records, each proven by the old index");

  plan.fates.first_slot = first;
  plan.fates.record_length = record_length;
  plan.fates.fate.assign(static_cast<std::size_t>(whole), SlotFates::past_used_end);
  const auto set_aside = [&](std::uint64_t slot) {
    const std::uint64_t at = first + slot * record_length;
    if (!read_slot(at)) return false;
    plan.unproven.push_back(static_cast<RecordOffset>(at));
    plan.unproven_records.insert(plan.unproven_records.end(), record.begin(), record.end());
    plan.fates.fate[static_cast<std::size_t>(slot)] = SlotFates::set_aside;
    // check names every one; here the list file holds them all.
    if (plan.unproven.size() <= slots_named)
      plan.changes.push_back("slot " + std::to_string(at) +
                             " past the used end looks active, but nothing proves it a record: copied to " +
                             unproven_file_name(described.number) + " and released");
    else if (plan.unproven.size() == slots_named + 1)
      plan.changes.push_back("more slots past the used end that nothing proves: copied to " +
                             unproven_file_name(described.number) + " and released (see its count below)");
    return true;
  };

  FileHeader fixed = header;
  fixed.last_used_byte = static_cast<std::int32_t>(first + used * record_length - 1);
  std::uint32_t active = 0;
  std::vector<RecordOffset> released;
  for (std::uint64_t slot = 0; slot < used; ++slot) {
    const std::uint64_t at = first + slot * record_length;
    const int mark = bytes.at(at);
    if (mark < 0) {
      plan.refused = "slot " + std::to_string(at) + " cannot be read";
      return plan;
    }
    const bool proven_slot = slot < old_used || std::binary_search(proven.begin(), proven.end(), at);
    if (mark != released_mark && proven_slot) {
      ++active;
      plan.fates.fate[static_cast<std::size_t>(slot)] = SlotFates::kept;
      continue;
    }
    if (mark != released_mark && !set_aside(slot)) {
      plan.refused = "slot " + std::to_string(at) + " cannot be read";
      return plan;
    }
    if (mark == released_mark) plan.fates.fate[static_cast<std::size_t>(slot)] = SlotFates::released;
    released.push_back(static_cast<RecordOffset>(at));
  }
  fixed.entry_count = active;
  const auto link_of = [&](RecordOffset slot) {
    std::uint8_t link[4];
    for (int b = 0; b < 4; ++b) link[b] = static_cast<std::uint8_t>(bytes.at(slot + 1u + b));
    return get_u32(link);
  };
  // A chain that already links every released slot once, and nothing else,
  // is kept as it is: a sound file is not rewritten.
  bool chain_sound = true;
  {
    std::vector<bool> on_chain(released.size(), false);
    std::size_t visited = 0;
    for (RecordOffset link = header.deleted_chain_head; link != 0 && chain_sound; link = link_of(link)) {
      const auto place = std::lower_bound(released.begin(), released.end(), link);
      const std::size_t i = static_cast<std::size_t>(place - released.begin());
      chain_sound = place != released.end() && *place == link && !on_chain[i];
      if (chain_sound) {
        on_chain[i] = true;
        ++visited;
      }
    }
    chain_sound = chain_sound && visited == released.size() && plan.unproven.empty();
  }
  if (!chain_sound) {
    // The chain runs from the lowest released slot upwards, so that new
    // records fill the front of the file first.
    fixed.deleted_chain_head = released.empty() ? 0 : released.front();
    for (std::size_t i = 0; i < released.size(); ++i) {
      const RecordOffset next = i + 1 < released.size() ? released[i + 1] : 0;
      const bool release = std::binary_search(plan.unproven.begin(), plan.unproven.end(), released[i]);
      if (release || link_of(released[i]) != next) plan.links.push_back({released[i], next, release});
    }
  }
  // Between the used end and the physical end every byte reads 0xFF, so that
  // what is handed out later reads as released until its record is written.
  // A physical end that lies inside the file and not before the used end is
  // kept: the bytes past it are not the file's yet, and the file layer fills
  // them with 0xFF when it extends the file. Otherwise the physical end is
  // the file's real end.
  const std::uint64_t tail = static_cast<std::uint64_t>(fixed.last_used_byte) + 1;
  const std::uint64_t file_end = std::min(length, largest_end + 1);
  const bool physical_end_kept = std::uint64_t{header.physical_end} + 1 >= tail &&
                                 std::uint64_t{header.physical_end} + 1 <= file_end;
  const std::uint64_t tail_end = physical_end_kept ? std::uint64_t{header.physical_end} + 1 : file_end;
  // What looks active in the part that is filled is set aside first.
  for (std::uint64_t slot = used; first + (slot + 1) * record_length <= tail_end && slot < whole; ++slot) {
    const int mark = bytes.at(first + slot * record_length);
    if (mark >= 0 && mark != released_mark && !set_aside(slot)) {
      plan.refused = "slot " + std::to_string(first + slot * record_length) + " cannot be read";
      return plan;
    }
  }
  for (std::uint64_t at = tail; at < tail_end; ++at)
    if (bytes.at(at) != released_mark) {
      plan.tail_from = tail;
      plan.tail_to = tail_end;
      break;
    }
  fixed.physical_end = static_cast<std::uint32_t>(std::max<std::uint64_t>(tail_end, tail) - 1);
  if (length < first) {
    plan.pad_from = std::max<std::uint64_t>(length, file_header_size);
    plan.pad_to = first;
    plan.changes.push_back("the file, cut short before its first slot, is filled up to " + std::to_string(first) +
                           " bytes");
  }

  if (fixed.entry_count != header.entry_count) plan.changes.push_back(change("entry count", header.entry_count, fixed.entry_count));
  if (fixed.last_used_byte != header.last_used_byte)
    plan.changes.push_back("last used byte " + std::to_string(header.last_used_byte) + " -> " +
                           std::to_string(fixed.last_used_byte) + " (" + std::to_string(used) + " whole slots)");
  if (fixed.physical_end != header.physical_end)
    plan.changes.push_back(change("physical end", header.physical_end, fixed.physical_end));
  if (fixed.deleted_chain_head != header.deleted_chain_head || !plan.links.empty())
    plan.changes.push_back("released-slot chain rebuilt: " + std::to_string(released.size()) + " slot" +
                           (released.size() == 1 ? "" : "s") + ", " + std::to_string(plan.links.size()) +
                           " link" + (plan.links.size() == 1 ? "" : "s") + " rewritten");
  if (plan.tail_to > plan.tail_from)
    plan.changes.push_back("bytes " + std::to_string(plan.tail_from) + " to " + std::to_string(plan.tail_to - 1) +
                           " past the used end set to 0xFF");
  plan.header = fixed;
  return plan;
}

namespace {

// Where a write of the repair falls: the slots, the used end they are judged
// by, and the file the log entries name.
struct SlotChanges {
  FileNumber file = 0;
  std::string file_name;
  std::uint64_t first = 0;          // the first slot
  std::uint64_t record_length = 0;
  std::uint64_t used_end = 0;       // the plan's: slots from here on are no records
  std::uint64_t file_length = 0;
};

// The log entries of a write of `count` bytes at `position`: one for each
// slot (or the piece of a slot before the file's end) whose bytes change.
std::vector<UndoChange> entries_of(int handle, const SlotChanges& where, std::uint64_t position,
                                   const std::uint8_t* bytes, std::size_t count, std::string& error) {
  std::vector<UndoChange> entries;
  const std::uint64_t end = position + count;
  if (end <= where.first || where.record_length == 0) return entries;  // the header, the filling up to the first slot
  const std::uint64_t length = where.record_length;
  const std::uint64_t from = std::max(position, where.first);
  const std::uint64_t low = where.first + (from - where.first) / length * length;
  const std::uint64_t high = std::min(where.first + ((end - 1 - where.first) / length + 1) * length,
                                      std::max(where.file_length, end));
  std::vector<std::uint8_t> before(static_cast<std::size_t>(high - low), released_mark);
  // Bytes past the file's end are none yet: only the part inside it is read.
  const std::uint64_t inside = std::min(high, where.file_length);
  if (inside > low && !read_at(handle, low, before.data(), static_cast<std::size_t>(inside - low))) {
    error = "the slots at " + std::to_string(low) + " cannot be read to log them";
    return entries;
  }
  std::vector<std::uint8_t> after = before;
  std::copy(bytes + (from - position), bytes + count, after.begin() + static_cast<std::ptrdiff_t>(from - low));
  for (std::uint64_t slot = low; slot < high; slot += length) {
    const auto a = static_cast<std::ptrdiff_t>(slot - low);
    const auto b = static_cast<std::ptrdiff_t>(std::min(slot + length, high) - low);
    if (slot >= inside || std::equal(before.begin() + a, before.begin() + b, after.begin() + a)) continue;
    std::vector<std::uint8_t> old_bytes(before.begin() + a, before.begin() + b);
    std::vector<std::uint8_t> new_bytes(after.begin() + a, after.begin() + b);
    UndoChange change;
    change.program = "repair";
    change.file = where.file;
    change.file_name = where.file_name;
    change.offset = static_cast<RecordOffset>(slot);
    if (slot >= where.used_end) {
      change.action = UndoAction::fill;
    } else if (old_bytes[0] != released_mark) {
      change.action = UndoAction::release;
      new_bytes.clear();
    } else {
      change.action = UndoAction::relink;
    }
    change.old_bytes = std::move(old_bytes);
    change.new_bytes = std::move(new_bytes);
    entries.push_back(std::move(change));
  }
  return entries;
}

// Every byte the repair changes in the data file is written here, so that
// each slot it changes is in tvdb-undo.log, with its bytes as they were,
// before the write, and marked done once the write is made. Empty, or why
// nothing was written.
std::string change_record_space(int handle, const SlotChanges& where, std::uint64_t position,
                                const std::uint8_t* bytes, std::size_t count) {
  std::string error;
  const std::vector<UndoChange> entries = entries_of(handle, where, position, bytes, count, error);
  if (!error.empty()) return error;
  std::vector<UndoId> ids;
  if (const UndoAppend logged = undo_log_begin_all(entries, ids); !logged.written)
    return logged.error + ", which must hold the slot's bytes before repair changes it";
  if (!write_at(handle, position, bytes, count)) {
    static_cast<void>(undo_log_failed_all(ids, status::short_write));
    return "cannot write";
  }
  // The slot is changed; a done line that is lost only keeps tvdb undo from taking it back.
  if (std::string marked = undo_log_done_all(ids); !marked.empty())
    std::fprintf(stderr, "tvdb repair: %s: %s to mark the change of %s done: tvdb undo will not take it back\n",
                 where.file_name.c_str(), marked.c_str(), std::to_string(position).c_str());
  return {};
}

}  // namespace

std::string apply_record_space_repair(int handle, const RecordSpacePlan& plan, FileNumber file,
                                      const std::string& file_name) {
  long writes_left = writes_before_kill();
  const auto count_write = [&] {
    if (writes_left >= 0 && writes_left-- == 0) os_end_process_abruptly();
  };
  SlotChanges where;
  where.file = file;
  where.file_name = file_name;
  where.record_length = plan.header.record_length;
  where.first = inspect_first_slot(plan.header.record_length);
  where.used_end = static_cast<std::uint64_t>(std::max<std::int64_t>(plan.header.last_used_byte, 0)) + 1;
  const std::int64_t length = os_file_length(handle);
  where.file_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  for (const LinkWrite& link : plan.links) {
    // A slot set aside gets the released mark with its link; a released one only the link.
    std::uint8_t bytes[released_mark_size];
    encode_released_slot(bytes, link.next);
    count_write();
    const std::size_t skip = link.release ? 0 : 1;
    if (std::string error = change_record_space(handle, where, link.slot + skip, bytes + skip, sizeof bytes - skip);
        !error.empty())
      return "the link of released slot " + std::to_string(link.slot) + ": " + error;
  }
  if (plan.tail_to > plan.tail_from) {
    // Whole slots in each write, so that each slot has one entry.
    const std::size_t slots = std::max<std::size_t>(1, (1u << 16) / std::max<std::uint64_t>(where.record_length, 1));
    const std::vector<std::uint8_t> fill(slots * std::max<std::uint64_t>(where.record_length, 1), released_mark);
    for (std::uint64_t at = plan.tail_from; at < plan.tail_to; at += fill.size()) {
      count_write();
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(fill.size(), plan.tail_to - at));
      if (std::string error = change_record_space(handle, where, at, fill.data(), count); !error.empty())
        return "the bytes past the last slot: " + error;
    }
  }
  if (plan.pad_to > plan.pad_from) {
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(plan.pad_to - plan.pad_from), 0);
    count_write();
    if (std::string error = change_record_space(handle, where, plan.pad_from, zeros.data(), zeros.size());
        !error.empty())
      return "the file cannot be filled up: " + error;
  }
  std::uint8_t header[file_header_size];
  encode_file_header(plan.header, header);
  count_write();
  if (std::string error = change_record_space(handle, where, 0, header, sizeof header); !error.empty())
    return "the header: " + error;
  return {};
}

bool backup_matches_untouched_part(int handle, const std::string& backup, const RecordSpacePlan& plan) {
  const int copy = os_file_open_reading(backup.c_str());
  if (copy < 0) return false;
  const std::int64_t file_length = os_file_length(handle);
  const std::int64_t copy_length = os_file_length(copy);
  const std::uint64_t first = inspect_first_slot(plan.header.record_length);
  const std::uint64_t record_length = plan.header.record_length;
  bool same = file_length >= 0 && copy_length >= 0 && record_length > 0 &&
              (file_length == copy_length ||
               // a file cut short before its first slot is filled up to it
               (static_cast<std::uint64_t>(copy_length) < first && static_cast<std::uint64_t>(file_length) <= first));
  if (same) {
    const std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(copy_length), largest_end + 1);
    BlockReader file_bytes(handle, length);
    BlockReader copy_bytes(copy, length);
    const std::uint64_t used_end =
        std::min<std::uint64_t>(length, static_cast<std::uint64_t>(std::max(plan.header.last_used_byte, 0)) + 1);
    for (std::uint64_t at = file_header_size; at < used_end && same; ++at) {
      if (at >= first) {
        const std::uint64_t in_slot = (at - first) % record_length;
        // the mark and the link of a released slot (set aside, it was active in the backup)
        if (in_slot <= 4 && file_bytes.at(at - in_slot) == released_mark) continue;
      }
      const int byte = file_bytes.at(at);
      same = byte >= 0 && byte == copy_bytes.at(at);
    }
  }
  static_cast<void>(os_file_close(copy));  // only read
  return same;
}
