#include "tools/tvdb/records/bulk_load.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "file/slot_format.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "platform/file_failure.h"
#include "platform/named_files.h"
#include "platform/os_files.h"
#include "platform/process.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/progress.h"
#include "tools/tvdb/records/load_interruption.h"
#include "tools/tvdb/repair/new_index_file.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/tvdb/set/raw_file.h"

namespace {

// Test hooks: TVDB_TEST_KILL_AT_BULK_STEP=n ends the process abruptly at the
// n-th step of the bulk path (a chunk's records, a chunk's header, a member's
// tree, a finished NAME.new, a rename), as a kill there would;
// TVDB_TEST_BULK_CHUNK_RECORDS makes the chunks that many records long.
long environment_number(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atol(value) : -1;
}

void step_done() {
  static const long kill_at = environment_number("TVDB_TEST_KILL_AT_BULK_STEP");
  static long steps = 0;
  if (kill_at > 0 && ++steps == kill_at) os_end_process_abruptly();
}

// A chunk is some 4 MiB of records: large transfers, and a header that
// counts them soon after they are in.
std::size_t chunk_records(std::size_t record_length) {
  const long forced = environment_number("TVDB_TEST_BULK_CHUNK_RECORDS");
  if (forced > 0) return static_cast<std::size_t>(forced);
  return std::max<std::size_t>(1, (std::size_t{4} << 20) / record_length);
}

// One key of the data file as the bulk path builds it.
struct KeyPlan {
  FileNumber number = 0;
  int member = 0;              // its member in its index file
  FileHeader header;           // as the set held it when the load was planned
  std::uint64_t in_place = 0;  // keys (not null) of the records already in the file
  SortedKeys sorted;           // of every record of the input, at the offset it gets
};

struct Plan {
  FileHeader data_header;
  std::uint32_t first_slot = 0;
  std::uint64_t present = 0;  // records of the input already at their places
  std::vector<KeyPlan> keys;
  std::vector<const IndexFileSpec*> to_build;
  std::vector<NewIndexFile> images;  // of to_build, emptied of their trees
};

KeyPlan* key_plan(Plan& plan, FileNumber number) {
  for (KeyPlan& key : plan.keys)
    if (key.number == number) return &key;
  return nullptr;
}

// Whether the data file's header leaves the records to one run of slots
// from the first, no released slot among them, with room and serial numbers
// for the input's records behind them.
bool data_file_allows_bulk(const FileHeader& header, std::uint64_t records, Plan& plan) {
  const std::uint16_t length = header.record_length;
  plan.first_slot = inspect_first_slot(length);
  const std::int64_t next = static_cast<std::int64_t>(header.last_used_byte) + 1;
  if (length == 0 || next < plan.first_slot || (next - plan.first_slot) % length != 0) return false;
  if (header.deleted_chain_head != 0 || header.physical_end < static_cast<std::uint32_t>(header.last_used_byte)) return false;
  plan.present = static_cast<std::uint64_t>(next - plan.first_slot) / length;
  if (header.entry_count != plan.present || plan.present > records) return false;
  const std::uint64_t last = plan.first_slot + records * length - 1;
  if (last > static_cast<std::uint64_t>(INT32_MAX)) return false;
  return std::uint64_t{header.serial_counter} + (records - plan.present) <= UINT32_MAX;
}

// With the set open: reads the input once, compares the records already in
// the file with the input's first ones, and gathers and sorts every key of
// every record at the offset it has or gets. none when the files do not
// allow the bulk path; cut_off when, without --resume, the file holds the
// input's first records and no index names them (a bulk load cut off).
enum class Planned : std::uint8_t { none, bulk, cut_off };

Planned plan_bulk(const LoadTarget& target, const DataFileSpec& data, BulkInput& input, std::uint64_t records,
               bool resume, Plan& plan) {
  if (!target.serial_bytes.empty() || target.keys.empty() || records == 0) return Planned::none;
  // Registers that share the files keep apart by region locks, which the
  // bulk path does not take; and one of them may have let go of a file's
  // handle for a while (a file without the permanent mode), so that holding
  // the files would not prove it idle. Only files opened exclusive go in
  // bulk; a read-only file is left to the adds, which refuse it.
  constexpr std::int16_t not_ours_alone = mode_shared | mode_read_only;
  if ((data.file_mode & not_ours_alone) != 0) return Planned::none;
  for (const IndexFileSpec& index : data.indexes)
    if ((index.file_mode & not_ours_alone) != 0) return Planned::none;
  if (!inspect_file_header(target.data_file, plan.data_header)) return Planned::none;
  if (!data_file_allows_bulk(plan.data_header, records, plan)) return Planned::none;
  for (const LoadKey& key : target.keys) {
    KeyPlan item;
    item.number = key.number;
    if (!inspect_file_header(key.number, item.header)) return Planned::none;
    if (item.header.key_length <= 0 || item.header.key_length > 68) return Planned::none;
    item.member = item.header.member_number;
    item.sorted.key_length = static_cast<std::size_t>(item.header.key_length);
    item.sorted.keys.reserve(records * item.sorted.key_length);
    item.sorted.offsets.reserve(records);
    plan.keys.push_back(std::move(item));
  }
  if (!input.rewind()) return Planned::none;
  const std::size_t length = target.record_length;
  std::vector<std::uint8_t> record(length);
  std::vector<std::uint8_t> stored(length);
  std::uint8_t built[72];
  for (std::uint64_t i = 0; i < records; ++i) {
    if (input.read(record.data(), length) != length) return Planned::none;
    const RecordOffset offset = static_cast<RecordOffset>(plan.first_slot + i * length);
    if (i < plan.present &&
        (!inspect_read_record(target.data_file, offset, stored.data()) || stored != record))
      return Planned::none;
    for (KeyPlan& key : plan.keys) {
      std::memset(built, 0, sizeof built);
      if (build_key(key.number, record.data(), built, offset) == 0) continue;  // a null key is not stored
      key.sorted.keys.insert(key.sorted.keys.end(), built, built + key.sorted.key_length);
      key.sorted.offsets.push_back(offset);
      if (i < plan.present) ++key.in_place;
    }
  }
  if (input.failed()) return Planned::none;

  // An index file is built when records are to be added, or when one of its
  // members lacks the records in place (a load cut off before its rename).
  // A member that holds something else than those records is not ours to
  // replace: the records go in one by one.
  for (const IndexFileSpec& index : data.indexes) {
    bool complete = true;
    for (const KeySpec* layout : index.keys()) {
      const KeyPlan* key = key_plan(plan, layout->number);
      if (key == nullptr) return Planned::none;
      const bool empty = key->header.entry_count == 0 && key->header.root_node == 0;
      const bool holds_those = key->header.entry_count == key->in_place && key->in_place != 0;
      if (!empty && !holds_those) return Planned::none;
      if (key->header.entry_count != key->in_place) complete = false;
    }
    if (!complete || plan.present < records) plan.to_build.push_back(&index);
  }
  if (!resume && plan.present != 0) {
    // Added again without --resume, those records would be in twice.
    bool unnamed = true;
    for (const KeyPlan& key : plan.keys) unnamed = unnamed && key.header.entry_count == 0;
    return unnamed ? Planned::cut_off : Planned::none;
  }
  if (plan.present == records && plan.to_build.empty()) return Planned::none;
  for (KeyPlan& key : plan.keys) sort_keys(key.number, key.sorted);
  return Planned::bulk;
}

// The files of the data file held so that no other program opens them while
// the load writes: the data file's handle is the one the records go through.
struct HeldFiles {
  int data = -1;
  std::vector<int> indexes;
  void release_indexes() {
    // Only held, never written through: a failed close loses nothing.
    for (int handle : indexes) static_cast<void>(os_file_close(handle));
    indexes.clear();
  }
  ~HeldFiles() {
    release_indexes();
    if (data >= 0) static_cast<void>(os_file_close(data));  // written and synced already, or given up
  }
};

bool hold_files(const DataFileSpec& data, HeldFiles& held) {
  held.data = os_file_open(data.file_name.c_str(), ShareMode::exclusive);
  if (held.data < 0) return false;
  for (const IndexFileSpec& index : data.indexes) {
    const int handle = os_file_open(index.file_name.c_str(), ShareMode::exclusive);
    if (handle < 0) return false;
    held.indexes.push_back(handle);
  }
  return true;
}

bool write_at(int handle, std::uint64_t position, const std::uint8_t* bytes, std::size_t count) {
  if (position + count > UINT32_MAX || os_file_seek(handle, static_cast<std::uint32_t>(position)) != 0) return false;
  std::size_t done = 0;
  while (done < count) {
    const int put = os_file_write(handle, bytes + done, static_cast<std::uint32_t>(count - done));
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// The header bytes of the data file and of every index file (all its
// members), read by name before the files are held: a file held exclusive
// may not be opened again, even by us, where the system enforces it.
struct HeaderBytes {
  std::vector<std::uint8_t> data;
  std::vector<std::vector<std::uint8_t>> indexes;  // in the order of data.indexes
};

bool read_header_bytes(const RawFile& file, std::size_t count, std::vector<std::uint8_t>& bytes) {
  bytes.assign(count, 0);
  return file.read(0, bytes.data(), count);
}

// Whether the files are as the plan found them (another register may have
// changed them between the close of the set and now), with their header
// bytes and the empty images of the index files to build; `now` is the data
// file's header as the file holds it, which the load goes on from.
bool read_files_as_planned(const DataFileSpec& data, Plan& plan, HeaderBytes& headers, FileHeader& now) {
  RawFile file;
  if (!file.open(data.file_name) || !file.read_header(0, now) ||
      !read_header_bytes(file, file_header_size, headers.data))
    return false;
  const FileHeader& was = plan.data_header;
  if (now.record_length != was.record_length || now.extension_size != was.extension_size ||
      now.entry_count != was.entry_count || now.deleted_chain_head != was.deleted_chain_head ||
      now.last_used_byte != was.last_used_byte || now.physical_end != was.physical_end ||
      now.serial_counter != was.serial_counter)
    return false;
  for (const IndexFileSpec& index : data.indexes) {
    RawFile index_file;
    FileHeader host;
    if (!index_file.open(index.file_name) || !index_file.read_header(0, host) || host.member_count < 0 ||
        host.member_count > 31)
      return false;
    headers.indexes.emplace_back();
    if (!read_header_bytes(index_file, file_header_size * static_cast<std::size_t>(host.member_count + 1),
                           headers.indexes.back()))
      return false;
    for (const KeySpec* layout : index.keys()) {
      const KeyPlan* key = key_plan(plan, layout->number);
      FileHeader member;
      if (key == nullptr || !index_file.read_header(key->member, member) ||
          member.entry_count != key->header.entry_count || member.root_node != key->header.root_node)
        return false;
    }
  }
  for (const IndexFileSpec* index : plan.to_build) {
    NewIndexFile image;
    if (!prepare_new_index_file(*index, image).empty()) return false;
    plan.images.push_back(std::move(image));
  }
  return true;
}

// Exactly count bytes from the start of a held file.
bool read_held(int handle, std::vector<std::uint8_t>& bytes, std::size_t count) {
  bytes.assign(count, 0);
  if (os_file_seek(handle, 0) != 0) return false;
  std::size_t done = 0;
  while (done < count) {
    const int got = os_file_read(handle, bytes.data() + done, static_cast<std::uint32_t>(count - done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Whether the held files still carry the header bytes read before the hold.
bool held_as_read(const HeldFiles& held, const HeaderBytes& headers) {
  std::vector<std::uint8_t> bytes;
  if (!read_held(held.data, bytes, headers.data.size()) || bytes != headers.data) return false;
  for (std::size_t i = 0; i < held.indexes.size() && i < headers.indexes.size(); ++i)
    if (!read_held(held.indexes[i], bytes, headers.indexes[i].size()) || bytes != headers.indexes[i]) return false;
  return held.indexes.size() == headers.indexes.size();
}

// The data file's header after one more record, as the file layer's slot
// allocation leaves it: the used end grows by a slot, the physical end by the
// extension size when the used end passes it.
void count_one_more(FileHeader& header) {
  ++header.entry_count;
  ++header.serial_counter;
  const std::uint16_t length = header.record_length;
  header.last_used_byte += length;
  const std::uint32_t last = static_cast<std::uint32_t>(header.last_used_byte);
  if (last <= header.physical_end) return;
  if (header.extension_size <= length) {
    header.physical_end = last;
    return;
  }
  std::uint64_t grown = header.physical_end < static_cast<std::uint32_t>(header.extension_size - 1)
                            ? header.extension_size - 1u
                            : std::uint64_t{header.physical_end} + header.extension_size;
  if (grown > static_cast<std::uint64_t>(INT32_MAX)) grown = INT32_MAX;
  header.physical_end = std::max(static_cast<std::uint32_t>(grown), last);
}

// Puts `count` records behind the used end, the released fill behind them up
// to the grown physical end, and then the header that counts them.
bool append_chunk(int handle, FileHeader& header, const std::uint8_t* records, std::size_t count) {
  const std::uint32_t old_physical = header.physical_end;
  const std::uint64_t start = static_cast<std::uint64_t>(header.last_used_byte) + 1;
  for (std::size_t i = 0; i < count; ++i) count_one_more(header);
  if (!write_at(handle, start, records, count * header.record_length)) return false;
  const std::uint64_t fill_from =
      std::max<std::uint64_t>(old_physical, static_cast<std::uint32_t>(header.last_used_byte)) + 1;
  if (header.physical_end >= fill_from) {
    const std::vector<std::uint8_t> fill(header.physical_end - fill_from + 1, prefill_byte);
    if (!write_at(handle, fill_from, fill.data(), fill.size())) return false;
  }
  step_done();
  std::uint8_t bytes[file_header_size];
  encode_file_header(header, bytes);
  if (!write_at(handle, 0, bytes, sizeof bytes)) return false;
  step_done();
  return true;
}

// Writes the records behind those in place, chunk by chunk. The count of
// records in the file when it ends (all, or fewer after an interruption or
// a failure, with `error` set for a failure).
std::uint64_t write_records(int handle, FileHeader header, const Plan& plan, BulkInput& input, std::uint64_t records,
                            bool& interrupted, std::string& error) {
  const std::size_t length = header.record_length;
  std::uint64_t written = plan.present;
  if (!input.rewind()) {
    error = "the input cannot be read again";
    return written;
  }
  std::vector<std::uint8_t> buffer(chunk_records(length) * length);
  for (std::uint64_t i = 0; i < plan.present; ++i)
    if (input.read(buffer.data(), length) != length) {
      error = "the input cannot be read again";
      return written;
    }
  Progress progress("loading", records);
  while (written < records) {
    if (load_interruption() != 0) {
      interrupted = true;
      break;
    }
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(records - written, buffer.size() / length));
    if (input.read(buffer.data(), count * length) != count * length) {
      error = "error reading the input";
      break;
    }
    if (!append_chunk(handle, header, buffer.data(), count)) {
      error = "cannot write the records: " + file_failure_text(os_last_file_failure());
      break;
    }
    written += count;
    progress.update(written);
  }
  progress.finish();
  return written;
}

// Builds each index file to be built as NAME.new from the keys of the
// records in the file (those below `limit`), then renames it over the old
// one. Empty, or why not (a NAME.new may be left; the old index stays).
std::string build_indexes(const DataFileSpec& data, Plan& plan, HeldFiles& held, RecordOffset limit) {
  std::vector<const NewIndexFile*> built;
  for (NewIndexFile& file : plan.images) {
    const IndexFileSpec* index = file.index_file;
    if (std::string error = write_empty_image(file); !error.empty()) return error;
    for (const KeySpec* layout : index->keys()) {
      KeyPlan* key = key_plan(plan, layout->number);
      SortedKeys& sorted = key->sorted;
      sorted.order.erase(std::remove_if(sorted.order.begin(), sorted.order.end(),
                                        [&](std::uint32_t entry) { return sorted.offsets[entry] >= limit; }),
                         sorted.order.end());
      Progress progress("indexing " + index->file_name + " key " + std::to_string(key->number), sorted.order.size());
      const std::string error = build_member_tree(file, key->member, sorted, [&](std::size_t i) {
        if (i % 4096 == 0) progress.update(i);
      });
      if (!error.empty()) return file.new_name + ": key " + std::to_string(key->number) + ": " + error;
      step_done();
    }
    if (!complete_new_index_file(file)) return file.new_name + " cannot be completed";
    step_done();
    built.push_back(&file);
  }
  // The records the new indexes name are on disk before the indexes are.
  if (os_file_sync(held.data) != 0) return data.file_name + " cannot be put on disk";
  held.release_indexes();
  for (const NewIndexFile* file : built) {
    if (os_file_replace(file->new_name.c_str(), file->index_file->file_name.c_str()) != 0)
      return file->new_name + " cannot replace " + file->index_file->file_name + ": " +
             file_failure_text(os_last_file_failure());
    step_done();
  }
  if (!sync_directory_of(data.file_name)) return "the directory of " + data.file_name + " cannot be put on disk";
  return {};
}

}  // namespace

BulkOutcome load_in_bulk(const LoadTarget& target, const DataFileSpec& data, BulkInput& input,
                         std::uint64_t records, bool resume) {
  BulkOutcome outcome;
  Plan plan;
  const Planned planned = plan_bulk(target, data, input, records, resume, plan);
  if (planned == Planned::cut_off) outcome.cut_off = plan.present;
  if (planned != Planned::bulk) return outcome;
  // The set lets go of the files; the load then holds them itself, so that
  // no other program opens them until the indexes are in place.
  if (isam_close() != 0) {
    outcome.taken = true;
    outcome.error = "closing the set: " + describe_status(isam_status, isam_status_file);
    return outcome;
  }
  HeldFiles held;
  FileHeader header;
  HeaderBytes headers;
  if (!read_files_as_planned(data, plan, headers, header) || !hold_files(data, held) || !held_as_read(held, headers)) {
    held.release_indexes();
    if (held.data >= 0) static_cast<void>(os_file_close(held.data));  // nothing was written through it
    held.data = -1;
    if (isam_open(default_parameter_file) != 0) {
      outcome.taken = true;
      outcome.error = "cannot open the database again: " + describe_status(isam_status, isam_status_file);
    }
    return outcome;
  }
  outcome.taken = true;
  outcome.already_there = plan.present;
  std::string error;
  const std::uint64_t in_file = write_records(held.data, header, plan, input, records, outcome.interrupted, error);
  outcome.added = in_file - plan.present;
  // Stopped before its first record, a load into an empty file leaves every
  // file as it was; otherwise the indexes are made for the records in.
  if (in_file != 0) {
    const RecordOffset limit = static_cast<RecordOffset>(plan.first_slot + in_file * target.record_length);
    if (std::string index_error = build_indexes(data, plan, held, limit); !index_error.empty() && error.empty())
      error = index_error;
  }
  if (error.empty() && os_file_sync(held.data) != 0) error = data.file_name + " cannot be put on disk";
  outcome.error = error;
  return outcome;
}
