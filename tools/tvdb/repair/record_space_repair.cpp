#include "tools/tvdb/repair/record_space_repair.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "file/create_files.h"
#include "file/slot_format.h"
#include "file/slot_walk.h"
#include "file/status_codes.h"

#include "isam/isam_examine.h"
#include "platform/os_files.h"
#include "platform/process.h"
#include "tools/database_model/create_database.h"
#include "tools/tvdb/repair/loss_list.h"
#include "tools/tvdb/set/raw_file.h"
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

namespace {

// What the plan works from: the file's real length and its bytes, a block
// at a time for the many small reads of a walk, and whole for the scans.
struct RepairSource {
  int handle = -1;
  std::uint64_t length = 0;      // the file's, as the system has it
  std::uint64_t file_end = 0;    // its part that offsets can name
  SlotBytesReader cached;        // reads through one block held in memory
  SlotBytesReader direct;        // reads straight from the file
};

// The header as it must be for the slots to be read, or false with
// plan.refused set. A header whose geometry is damaged is replaced by the
// one the parameter file would have made, `made`, its counts and ends kept
// to be worked out again.
bool take_header_geometry(const RepairSource& source, const DataFileSpec& described, bool trust_parameter_file,
                          const FileHeader& made, FileHeader& header, RecordSpacePlan& plan) {
  header = made;
  std::uint8_t header_bytes[file_header_size];
  std::string damage = "it cannot be read";
  if (source.length >= file_header_size && read_at(source.handle, 0, header_bytes, sizeof header_bytes)) {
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
      return false;
    }
  }
  if (damage.empty()) return true;
  if (inspect_data_geometry(made) != 0) {
    plan.refused = "its header cannot be used (" + damage + "), nor the parameter file's record length";
    return false;
  }
  plan.changes.push_back("header: " + damage + "; format, type, record length " + std::to_string(made.record_length) +
                         ", extension size and mode taken from the parameter file");
  const FileHeader old = header;
  header = made;
  // The serial counter only grows: keep what the old header says when it is larger.
  header.serial_counter = std::max(old.serial_counter, made.serial_counter);
  header.entry_count = old.entry_count;
  header.deleted_chain_head = old.deleted_chain_head;
  header.last_used_byte = old.last_used_byte;
  header.physical_end = old.physical_end;
  return true;
}

// Fields a data file does not use, in values that keep the set from opening
// it (a stale update mark, member fields, sizes beyond the node buffers),
// are given the values a new data file has: the conditions of
// unused_fields_in_the_way, which check reports.
void reset_unused_fields(FileHeader& header, const FileHeader& made, std::uint16_t node_length_limit,
                         std::vector<std::string>& changes) {
  const auto reset = [&](const char* field, auto& value, auto fresh) {
    if (value == fresh) return;
    changes.push_back("header: " + change(field, static_cast<std::uint64_t>(value), static_cast<std::uint64_t>(fresh)));
    value = fresh;
  };
  if (header.update_flag != 0) reset("update flag", header.update_flag, made.update_flag);
  if (header.member_count != 0) reset("member count", header.member_count, made.member_count);
  if (header.member_number != 0) reset("member number", header.member_number, made.member_number);
  if (header.key_length > 64 || header.key_length < 0) reset("key length", header.key_length, made.key_length);
  if (header.node_length > node_length_limit) reset("node length", header.node_length, made.node_length);
  if ((header.key_type & 0x0C) != 0 || header.key_type == 2 || header.key_type == 3)
    reset("key type", header.key_type, made.key_type);
}

// A slot each for the first few; a million would drown the rest.
constexpr std::size_t slots_named = 10;

// Past the used end a slot is a record only with proof that an add put it
// there: an entry of the old index for its offset that holds the key its
// bytes carry. The offsets of the slots so proven, ascending, from the end
// of `used` to the last whole slot of the file.
std::vector<RecordOffset> slots_proven_past_used_end(const RepairSource& source, const SlotSpace& used,
                                                     std::uint64_t whole, const OldIndex& old) {
  std::vector<RecordOffset> proven;
  if (old.entry_count() == 0) return proven;
  std::vector<std::uint8_t> record(used.record_length);
  for (std::uint64_t slot = used.slot_count; slot < whole; ++slot) {
    const std::uint64_t at = used.offset_of(slot);
    if (!source.cached(at, record.data(), 1) || slot_is_released(record.data())) continue;
    if (!source.cached(at, record.data(), record.size())) continue;
    if (old_index_proves(old, static_cast<RecordOffset>(at), record.data(), record.size()))
      proven.push_back(static_cast<RecordOffset>(at));
  }
  return proven;
}

void describe_proven_slots(const std::vector<RecordOffset>& proven, std::vector<std::string>& changes) {
  for (std::size_t i = 0; i < proven.size() && i < slots_named; ++i)
    changes.push_back("slot " + std::to_string(proven[i]) +
                      " past the used end taken in as an active record: the old index holds its key at that offset");
  if (proven.size() > slots_named)
    changes.push_back(std::to_string(proven.size() - slots_named) +
                      " more slots past the used end taken in as active records, each proven by the old index");
}

// A slot that looks active and that nothing proves a record: its bytes are
// kept for the unproven list, and it is to be released. false when its
// bytes cannot be read.
bool set_aside(const RepairSource& source, const SlotSpace& space, std::uint64_t slot, FileNumber file,
               RecordSpacePlan& plan) {
  const std::uint64_t at = space.offset_of(slot);
  std::vector<std::uint8_t> record(space.record_length);
  if (!source.cached(at, record.data(), record.size())) return false;
  plan.unproven.push_back(static_cast<RecordOffset>(at));
  plan.unproven_records.insert(plan.unproven_records.end(), record.begin(), record.end());
  plan.fates.fate[static_cast<std::size_t>(slot)] = SlotFates::set_aside;
  // check names every one; here the list file holds them all.
  if (plan.unproven.size() <= slots_named)
    plan.changes.push_back("slot " + std::to_string(at) +
                           " past the used end looks active, but nothing proves it a record: copied to " +
                           unproven_file_name(file) + " and released");
  else if (plan.unproven.size() == slots_named + 1)
    plan.changes.push_back("more slots past the used end that nothing proves: copied to " + unproven_file_name(file) +
                           " and released (see its count below)");
  return true;
}

std::string unreadable_slot(std::uint64_t offset) { return "slot " + std::to_string(offset) + " cannot be read"; }

// The slots of the repaired used area, each given its fate: an active one
// is kept when it lies in the header's used area (`claimed` slots) or the
// old index proves it, and set aside otherwise. The released slots come
// back ascending, set-aside ones among them; the count of kept ones in
// `active`. false with plan.refused set when a slot cannot be read.
bool sort_used_slots(const RepairSource& source, const SlotSpace& used, std::uint64_t claimed,
                     const std::vector<RecordOffset>& proven, FileNumber file, RecordSpacePlan& plan,
                     std::vector<RecordOffset>& released, std::uint32_t& active) {
  const SlotScan scan = scan_slots(used, source.direct);
  if (scan.unreadable) {
    plan.refused = unreadable_slot(scan.unreadable_at);
    return false;
  }
  active = 0;
  for (std::uint64_t slot = 0; slot < used.slot_count; ++slot) {
    const auto at = static_cast<RecordOffset>(used.offset_of(slot));
    const bool is_released = scan.released[static_cast<std::size_t>(slot)] != 0;
    if (!is_released && (slot < claimed || std::binary_search(proven.begin(), proven.end(), at))) {
      ++active;
      plan.fates.fate[static_cast<std::size_t>(slot)] = SlotFates::kept;
      continue;
    }
    if (!is_released && !set_aside(source, used, slot, file, plan)) {
      plan.refused = unreadable_slot(at);
      return false;
    }
    if (is_released) plan.fates.fate[static_cast<std::size_t>(slot)] = SlotFates::released;
    released.push_back(at);
  }
  return true;
}

// A chain that already links every released slot once, and nothing else,
// is kept as it is: a sound file is not rewritten. Nothing set aside may be
// off it, for each such slot needs its mark.
bool chain_can_stay(const RepairSource& source, const SlotSpace& used, RecordOffset head, const RecordSpacePlan& plan,
                    std::size_t released_count) {
  if (!plan.unproven.empty()) return false;
  std::vector<std::uint8_t> released(static_cast<std::size_t>(used.slot_count));
  for (std::size_t slot = 0; slot < released.size(); ++slot)
    released[slot] = plan.fates.fate[slot] == SlotFates::released ? 1 : 0;
  const ChainWalk walk = walk_released_chain(used, head, source.cached, &released);
  return walk.fault == LinkFault::none && walk.length == released_count;
}

// The chain runs from the lowest released slot upwards, so that new records
// fill the front of the file first; only the links that differ are written.
void relink_released_slots(const RepairSource& source, const std::vector<RecordOffset>& released,
                           FileHeader& fixed, RecordSpacePlan& plan) {
  fixed.deleted_chain_head = released.empty() ? 0 : released.front();
  for (std::size_t i = 0; i < released.size(); ++i) {
    const RecordOffset next = i + 1 < released.size() ? released[i + 1] : 0;
    const bool release = std::binary_search(plan.unproven.begin(), plan.unproven.end(), released[i]);
    std::uint8_t front[released_mark_size];
    const bool same_link = source.cached(released[i], front, sizeof front) && decode_released_link(front) == next;
    if (release || !same_link) plan.links.push_back({released[i], next, release});
  }
}

// Between the used end and the physical end every byte reads 0xFF, so that
// what is handed out later reads as released until its record is written.
// A physical end that lies inside the file and not before the used end is
// kept: the bytes past it are not the file's yet, and the file layer fills
// them with 0xFF when it extends the file. Otherwise the physical end is the
// file's real end. What looks active in the part that is filled is set
// aside first. false with plan.refused set when such a slot cannot be read.
bool plan_tail(const RepairSource& source, const SlotSpace& used, std::uint32_t physical_end, FileNumber file,
               FileHeader& fixed, RecordSpacePlan& plan) {
  const std::uint64_t tail = used.end();
  const bool physical_end_kept =
      std::uint64_t{physical_end} + 1 >= tail && std::uint64_t{physical_end} + 1 <= source.file_end;
  const std::uint64_t tail_end = physical_end_kept ? std::uint64_t{physical_end} + 1 : source.file_end;
  const PastUsedEnd past = scan_past_used_end(used, tail_end, source.direct);
  for (const SlotFront& slot : past.looking_active)
    if (!set_aside(source, used, (slot.offset - used.first_slot) / used.record_length, file, plan)) {
      plan.refused = unreadable_slot(slot.offset);
      return false;
    }
  if (past.other_bytes || past.unreadable) {
    plan.tail_from = tail;
    plan.tail_to = tail_end;
  }
  fixed.physical_end = static_cast<std::uint32_t>(std::max<std::uint64_t>(tail_end, tail) - 1);
  return true;
}

// A file cut short before its first slot is filled up to it with zero
// bytes, as a new file has them.
void plan_padding(std::uint64_t length, std::uint64_t first_slot, RecordSpacePlan& plan) {
  if (length >= first_slot) return;
  plan.pad_from = std::max<std::uint64_t>(length, file_header_size);
  plan.pad_to = first_slot;
  plan.changes.push_back("the file, cut short before its first slot, is filled up to " + std::to_string(first_slot) +
                         " bytes");
}

void describe_header_changes(const FileHeader& header, const FileHeader& fixed, std::uint64_t used_slots,
                             std::size_t released_count, RecordSpacePlan& plan) {
  if (fixed.entry_count != header.entry_count)
    plan.changes.push_back(change("entry count", header.entry_count, fixed.entry_count));
  if (fixed.last_used_byte != header.last_used_byte)
    plan.changes.push_back("last used byte " + std::to_string(header.last_used_byte) + " -> " +
                           std::to_string(fixed.last_used_byte) + " (" + std::to_string(used_slots) + " whole slots)");
  if (fixed.physical_end != header.physical_end)
    plan.changes.push_back(change("physical end", header.physical_end, fixed.physical_end));
  if (fixed.deleted_chain_head != header.deleted_chain_head || !plan.links.empty())
    plan.changes.push_back("released-slot chain rebuilt: " + std::to_string(released_count) + " slot" +
                           (released_count == 1 ? "" : "s") + ", " + std::to_string(plan.links.size()) + " link" +
                           (plan.links.size() == 1 ? "" : "s") + " rewritten");
  if (plan.tail_to > plan.tail_from)
    plan.changes.push_back("bytes " + std::to_string(plan.tail_from) + " to " + std::to_string(plan.tail_to - 1) +
                           " past the used end set to 0xFF");
}

}  // namespace

RecordSpacePlan plan_record_space_repair(int handle, const DataFileSpec& described, std::uint16_t node_length_limit,
                                         bool trust_parameter_file, const OldIndex& old) {
  RecordSpacePlan plan;
  const std::int64_t file_length = os_file_length(handle);
  if (file_length < 0) {
    plan.refused = "its length cannot be read";
    return plan;
  }
  RepairSource source;
  source.handle = handle;
  source.length = static_cast<std::uint64_t>(file_length);
  source.file_end = std::min(source.length, largest_end + 1);
  BlockReader blocks(handle, source.file_end);
  source.cached = [&blocks](std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const int byte = blocks.at(position + i);
      if (byte < 0) return false;
      buffer[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
  };
  source.direct = [handle](std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    return read_at(handle, position, buffer, count);
  };

  // The header as the parameter file would have made it, for a header whose
  // geometry is damaged: format, type, record length, extension size and
  // mode from there, the counts worked out below as for any header.
  const FileHeader made = empty_data_header(data_geometry(described));
  FileHeader header;
  if (!take_header_geometry(source, described, trust_parameter_file, made, header, plan)) return plan;
  reset_unused_fields(header, made, node_length_limit, plan.changes);

  // The slots the header hands out, as far as the file holds them whole; the
  // used end moves to the last slot the old index proves a record, wherever
  // a damaged header put it. Between the old used end and there, slots that
  // look active but that nothing proves are set aside and released.
  const SlotSpaceMeasure measure = measure_slot_space(header, source.length);
  const std::vector<RecordOffset> proven = slots_proven_past_used_end(source, measure.space, measure.file_slots, old);
  describe_proven_slots(proven, plan.changes);
  SlotSpace used = measure.space;
  if (!proven.empty()) used.slot_count = (proven.back() - used.first_slot) / used.record_length + 1;

  plan.fates.first_slot = used.first_slot;
  plan.fates.record_length = used.record_length;
  plan.fates.fate.assign(static_cast<std::size_t>(measure.file_slots), SlotFates::past_used_end);
  FileHeader fixed = header;
  fixed.last_used_byte = static_cast<std::int32_t>(used.end() - 1);
  std::vector<RecordOffset> released;
  if (!sort_used_slots(source, used, measure.space.slot_count, proven, described.number, plan, released,
                       fixed.entry_count))
    return plan;
  if (!chain_can_stay(source, used, header.deleted_chain_head, plan, released.size()))
    relink_released_slots(source, released, fixed, plan);
  if (!plan_tail(source, used, header.physical_end, described.number, fixed, plan)) return plan;
  plan_padding(source.length, used.first_slot, plan);
  describe_header_changes(header, fixed, used.slot_count, released.size(), plan);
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
