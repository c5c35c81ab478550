// tvdb load: records added through the ISAM layer, from raw fixed-length
// records or from a CSV or JSON Lines export (text_records.h); with --update
// the rows of an export rewrite the records they came from instead.
//
// A named file is looked at whole before anything is added: its length must
// be a whole number of records and every record must pass the load's tests,
// or nothing is added at all. Records from standard input can be read only
// once, so each is tested just before its add. Either way the add of one
// record is never cut in half by the break key or SIGTERM: the load stops
// between two adds and says how many went in and how to add the rest. A
// CSV or JSON Lines input is read whole and made into records first, so it
// is always checked whole. An input checked whole that goes into an empty
// data file whose files are exclusive is written in bulk instead of added
// record by record (bulk_load.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <numeric>
#include <string>
#include <vector>

#include "file/open_failure.h"
#include "file/slot_format.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "isam/record_surgery.h"
#include "platform/console/console.h"
#include "platform/file_failure.h"
#include "platform/os_files.h"
#include "platform/process.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/progress.h"
#include "tools/tvdb/records/bulk_load.h"
#include "tools/tvdb/records/load_interruption.h"
#include "tools/tvdb/records/load_target.h"
#include "tools/tvdb/records/record_fields.h"
#include "tools/tvdb/records/text_records.h"
#include "tools/tvdb/repair/key_order.h"
#include "tools/tvdb/repair/logged_change.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/open_problem.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

enum class InputFormat : std::uint8_t { raw, csv, jsonl };

struct LoadOptions {
  FileNumber data_file = 0;
  std::string source;  // the FILE argument; empty for standard input
  bool dry_run = false;
  bool resume = false;
  bool any_key = false;
  bool update = false;
  InputFormat format = InputFormat::raw;
  std::string format_name = "raw";
  CodePage page = default_code_page;
  int wait_seconds = default_busy_wait_seconds;
  // For CSV and JSON Lines: the line each record came from, for messages.
  std::vector<std::uint64_t> lines;
};

// "record N", or for an export's rows "line L".
std::string record_label(const LoadOptions& options, std::uint64_t number) {
  if (number >= 1 && number <= options.lines.size()) return "line " + std::to_string(options.lines[number - 1]);
  return "record " + std::to_string(number);
}

// 0 when the arguments make a load, otherwise the usage error's exit code.
int parse_load_arguments(const Arguments& args, LoadOptions& options) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--resume") {
      options.resume = true;
    } else if (arg == "--any-key") {
      options.any_key = true;
    } else if (arg == "--update") {
      options.update = true;
    } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
      const std::string value = arg == "--format" ? (i + 1 < args.size() ? args[++i] : "") : arg.substr(9);
      if (value == "raw") options.format = InputFormat::raw;
      else if (value == "csv") options.format = InputFormat::csv;
      else if (value == "jsonl") options.format = InputFormat::jsonl;
      else return usage_error("load: --format takes raw, csv or jsonl");
      options.format_name = value;
    } else if (arg == "--codepage" || arg.rfind("--codepage=", 0) == 0) {
      const std::string value = arg == "--codepage" ? (i + 1 < args.size() ? args[++i] : "") : arg.substr(11);
      if (!parse_code_page(value, options.page)) return usage_error("load: --codepage takes 437, 850 or 1252");
    } else if (arg == "--wait") {
      const std::string value = i + 1 < args.size() ? args[++i] : "";
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != 0 || seconds < 0 || seconds > 86400)
        return usage_error("load: --wait takes a number of seconds (0 to 86400)");
      options.wait_seconds = static_cast<int>(seconds);
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return usage_error("load: unknown option '" + arg + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) return usage_error("load: give FILENO and at most one FILE");
  if (!parse_file_number(positional[0], options.data_file))
    return usage_error("load: '" + positional[0] + "' is not a file number (0 to 49)");
  if (positional.size() == 2 && positional[1] != "-") options.source = positional[1];
  if (options.update && options.format == InputFormat::raw)
    return usage_error("load: --update takes the rows of an export (--format csv or jsonl), which carry their offsets");
  if (options.update && options.resume) return usage_error("load: --update and --resume cannot go together");
  return exit_ok;
}

// The records come from a named file (a handle of os_files.h) or from
// standard input; both are read as bytes, as they are.
struct Input {
  int handle = -1;  // -1: standard input
  bool failed = false;
  // Records made from an export's rows, read from here instead.
  const std::vector<std::uint8_t>* memory = nullptr;
  std::size_t at = 0;
};

// Reads up to count bytes; fewer only at the end of the input or on an error.
std::size_t read_fully(Input& in, std::uint8_t* buffer, std::size_t count) {
  if (in.memory != nullptr) {
    const std::size_t n = std::min(count, in.memory->size() - in.at);
    std::copy_n(in.memory->begin() + static_cast<std::ptrdiff_t>(in.at), n, buffer);
    in.at += n;
    return n;
  }
  std::size_t done = 0;
  while (done < count) {
    const std::uint32_t want = static_cast<std::uint32_t>(count - done);
    const long got = in.handle >= 0 ? os_file_read(in.handle, buffer + done, want)
                                    : os_read_standard_input(buffer + done, want);
    if (got < 0) in.failed = true;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void close_input(Input& in) {
  if (in.handle >= 0) static_cast<void>(os_file_close(in.handle));  // only read
  in.handle = -1;
}

std::string count_text(std::uint64_t n) { return std::to_string(n); }

// What to type to add the rest after a stop.
std::string resume_command(const LoadOptions& options) {
  std::string command = "tvdb load " + std::to_string(options.data_file) + " --resume";
  if (options.any_key) command += " --any-key";
  if (options.format != InputFormat::raw) command += " --format " + options.format_name;
  if (options.page != default_code_page) command += std::string(" --codepage ") + code_page_name(options.page);
  return options.source.empty() ? command + " < FILE (the same records again)" : command + " " + options.source;
}

// The first failures by record number, and how many records failed in all.
class FailureList {
 public:
  static constexpr std::size_t shown = 10;

  void add(std::uint64_t record_number, const std::string& why) {
    if (failed_.size() <= record_number) failed_.resize(record_number + 1, false);
    if (!failed_[record_number]) {
      failed_[record_number] = true;
      ++count_;
    }
    // Only the earliest few records are kept, with every reason of each; a
    // repeated key found after the pass may come before those found during it.
    first_.emplace(record_number, why);
    named_.insert(record_number);
    if (named_.size() > shown) {
      first_.erase(*named_.rbegin());
      named_.erase(std::prev(named_.end()));
    }
  }
  std::uint64_t count() const { return count_; }
  void print(const LoadOptions& options) const {
    for (const auto& [number, why] : first_)
      std::fprintf(stderr, "tvdb load: %s: %s\n", record_label(options, number).c_str(), why.c_str());
    if (count_ > named_.size())
      std::fprintf(stderr, "tvdb load: ... and %llu more records that cannot be added\n",
                   static_cast<unsigned long long>(count_ - named_.size()));
  }

 private:
  std::vector<bool> failed_;
  std::multimap<std::uint64_t, std::string> first_;
  std::set<std::uint64_t> named_;
  std::uint64_t count_ = 0;
};

std::string key_message(const LoadKey& key, const std::vector<std::uint8_t>& built) {
  return "its " + key.label + " key " + key_text(built.data(), built.size()) + " (file " + std::to_string(key.number) +
         ")";
}

// Whether a record is already in the file, for --resume: by its primary key.
enum class Presence { absent, same, other, failed };

Presence primary_presence(const LoadTarget& target, const std::uint8_t* record, BusyWait& wait, RecordOffset& holder,
                          std::int16_t& status) {
  const LoadKey& primary = target.keys.front();
  const std::vector<std::uint8_t> built = built_key(primary, record);
  holder = 0;
  if (built.empty()) return Presence::absent;
  holder = key_holder(primary, built, wait, status);
  if (status != 0) return Presence::failed;
  if (holder == 0) return Presence::absent;
  return same_record(target, holder, record) ? Presence::same : Presence::other;
}

std::string presence_failure(const LoadTarget& target, const std::uint8_t* record, Presence presence,
                             RecordOffset holder, std::int16_t status) {
  const std::vector<std::uint8_t> built = built_key(target.keys.front(), record);
  if (presence == Presence::failed)
    return "the search for " + key_message(target.keys.front(), built) + " failed: " + describe_status(status, target.keys.front().number);
  return key_message(target.keys.front(), built) + " is in the file already, at @" + std::to_string(holder) +
         ", for a record with other bytes";
}

// Tests every record of the input before anything is added, reading it to
// its end. Fills `skip` (--resume: the records already in the file, one
// entry per record read) and the failures; `expected` is the count the
// input's length promises (0 when unknown), for the progress shown.
void check_every_record(Input& in, const LoadTarget& target, const LoadOptions& options, std::uint64_t expected,
                        BusyWait& wait, std::vector<bool>& skip, FailureList& failures) {
  const std::size_t length = target.record_length;
  std::vector<std::uint8_t> record(length);
  skip.clear();
  // Per key without duplicates: the built keys of the records to be added,
  // back to back, and the record each came from.
  struct Seen {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> owners;
  };
  std::vector<Seen> seen(target.keys.size());
  Progress progress("checking", expected);
  for (std::uint64_t i = 0;; ++i) {
    const std::size_t got = read_fully(in, record.data(), length);
    if (got == 0) break;
    const std::uint64_t number = i + 1;
    if (got < length) {
      failures.add(number, "only " + std::to_string(got) + " of " + std::to_string(length) + " bytes (short last record)");
      break;
    }
    skip.push_back(false);
    // An export's key column was checked as its rows became records.
    const std::string fault = options.lines.empty() ? key_field_fault(target, record.data()) : std::string();
    if (!fault.empty()) failures.add(number, fault);
    if (options.resume) {
      RecordOffset holder = 0;
      std::int16_t status = 0;
      const Presence presence = primary_presence(target, record.data(), wait, holder, status);
      if (presence == Presence::same) {
        skip[i] = true;
        continue;
      }
      if (presence != Presence::absent) {
        failures.add(number, presence_failure(target, record.data(), presence, holder, status));
        continue;
      }
    }
    for (std::size_t k = 0; k < target.keys.size(); ++k) {
      const LoadKey& key = target.keys[k];
      if (!key.unique) continue;
      const std::vector<std::uint8_t> built = built_key(key, record.data());
      if (built.empty()) continue;
      std::int16_t status = 0;
      const RecordOffset holder = key_holder(key, built, wait, status);
      if (status != 0) {
        failures.add(number, "the search for " + key_message(key, built) + " failed: " + describe_status(status, key.number));
      } else if (holder != 0) {
        const bool same = k == 0 && same_record(target, holder, record.data());
        failures.add(number, key_message(key, built) + " is in the file already, at @" + std::to_string(holder) +
                                 (same ? " (the same record: --resume skips those already in)" : ""));
      } else {
        seen[k].bytes.insert(seen[k].bytes.end(), built.begin(), built.end());
        seen[k].owners.push_back(number);
      }
    }
    progress.update(number);
  }
  progress.finish();

  // Two records of the input with one key: the second would be refused.
  for (std::size_t k = 0; k < target.keys.size(); ++k) {
    const LoadKey& key = target.keys[k];
    const Seen& list = seen[k];
    const std::size_t n = list.owners.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto at = [&](std::size_t j) { return list.bytes.data() + j * key.length; };
    sort_in_key_order(key.number, key.length, order, at);
    for (std::size_t j = 1; j < n; ++j) {
      const std::size_t first = order[j - 1];
      const std::size_t again = order[j];
      if (inspect_compare_keys(key.number, at(first), at(again)) != 0) continue;
      // sort_in_key_order keeps equal keys in input order: `again` comes later.
      const std::vector<std::uint8_t> built(at(again), at(again) + key.length);
      std::size_t origin = j - 1;
      while (origin > 0 && inspect_compare_keys(key.number, at(order[origin - 1]), at(again)) == 0) --origin;
      failures.add(list.owners[again],
                   key_message(key, built) + " is that of " + record_label(options, list.owners[order[origin]]) + " too");
    }
  }
}

// One add, tried again while other registers hold the locks it needs; the
// break is held while it runs, so that it is never cut in half.
std::int16_t add_retrying(FileNumber data_file, std::uint8_t* record, BusyWait& wait) {
  wait.reset();
  for (;;) {
    console_hold_break();
    const std::int16_t rc = isam_add_record(data_file, record);
    console_release_break();
    if (rc == 0 || load_interruption() != 0 || !wait.again_if_held_elsewhere(rc)) return rc;
  }
}

struct Outcome {
  std::uint64_t added = 0;
  std::uint64_t already_there = 0;
  std::uint64_t done = 0;  // records read and added or passed over
  bool stopped = false;    // a record could not be added, or the load was interrupted
};

// Adds the records from where the input stands. The first `checked` records
// passed the check already (`skip` names those it found in the file); every
// later one is tested here, just before its add.
Outcome add_records(Input& in, const LoadTarget& target, const LoadOptions& options, std::uint64_t total,
                    std::uint64_t checked, const std::vector<bool>& skip, BusyWait& wait) {
  Outcome outcome;
  const std::size_t length = target.record_length;
  std::vector<std::uint8_t> record(length);
  Progress progress("loading", total);
  auto stop = [&](std::uint64_t number, const std::string& why) {
    std::fprintf(stderr, "tvdb load: %s not added: %s\n", record_label(options, number).c_str(), why.c_str());
    outcome.stopped = true;
  };
  for (std::uint64_t i = 0;; ++i) {
    if (load_interruption() != 0) {
      outcome.stopped = true;
      break;
    }
    const std::uint64_t number = i + 1;
    const std::size_t got = read_fully(in, record.data(), length);
    if (got == 0) break;
    if (got < length) {
      std::fprintf(stderr, "tvdb load: record %llu: only %zu of %zu bytes (short last record)\n",
                   static_cast<unsigned long long>(number), got, length);
      outcome.stopped = true;
      break;
    }
    if (i < skip.size() && skip[i]) {
      ++outcome.already_there;
      outcome.done = number;
      continue;
    }
    if (i >= checked) {
      const std::string fault = key_field_fault(target, record.data());
      if (!fault.empty()) {
        stop(number, fault);
        break;
      }
      if (options.resume) {
        RecordOffset holder = 0;
        std::int16_t status = 0;
        const Presence presence = primary_presence(target, record.data(), wait, holder, status);
        if (presence == Presence::same) {
          ++outcome.already_there;
          outcome.done = number;
          continue;
        }
        if (presence != Presence::absent) {
          stop(number, presence_failure(target, record.data(), presence, holder, status));
          break;
        }
      }
    }
    const std::int16_t rc = add_retrying(target.data_file, record.data(), wait);
    if (rc != 0) {
      if (load_interruption() != 0 && lock_held_elsewhere(rc)) {
        outcome.stopped = true;
        break;
      }
      std::string why = describe_status(isam_status, isam_status_file);
      if (lock_held_elsewhere(rc))
        why += ", still after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait.limit()).count()) + " seconds of trying again (another register holds the lock)";
      stop(number, why);
      break;
    }
    ++outcome.added;
    outcome.done = number;
    progress.update(number);
  }
  progress.finish();
  return outcome;
}

// The name of the column that holds an application record's number, whose
// values must be numbers; empty with --any-key or for another file.
std::string key_column_name(const LoadTarget& target) {
  if (target.application == nullptr) return {};
  const std::vector<FieldSpec> fields = record_fields(target.data_file, target.record_length);
  for (const FieldSpec& field : fields)
    if (field.kind == FieldKind::digits && field.position == target.application->key.offset) return field.name;
  return {};
}

// Reads the whole input and makes records of its rows. Empty, or why not
// (then the first failing values have been named).
std::string read_export(Input& in, const LoadOptions& options, const LoadTarget& target, TextRecords& records) {
  std::string text;
  std::vector<std::uint8_t> chunk(1u << 16);
  for (;;) {
    const std::size_t got = read_fully(in, chunk.data(), chunk.size());
    text.append(reinterpret_cast<const char*>(chunk.data()), got);
    if (got < chunk.size()) break;
  }
  const std::string name = options.source.empty() ? "the input" : options.source;
  if (in.failed) return "error reading " + name;
  const TextTable table = options.format == InputFormat::csv ? parse_csv(text) : parse_json_lines(text);
  if (!table.error.empty()) return name + ": " + table.error;
  // A row of --update must carry the key its record has, faulty or not.
  const std::string key_column = options.update ? std::string() : key_column_name(target);
  records = text_records(table, options.data_file, target.record_length, options.page, key_column);
  if (!records.header_error.empty()) return name + ": " + records.header_error;
  for (const std::string& failure : records.failures) std::fprintf(stderr, "tvdb load: %s\n", failure.c_str());
  if (records.failed_rows > records.failures.size())
    std::fprintf(stderr, "tvdb load: ... and more values that do not fit their columns\n");
  if (records.failed_rows != 0)
    return count_text(records.failed_rows) + " of the rows of " + name + " hold values that do not fit their columns";
  return {};
}

// Why the row may not replace the record at its offset (empty when it may):
// the slot must hold an active record that carries the row's primary key,
// and no other record may hold a key of the row in an index without
// duplicates. `old_record` receives the record's bytes.
std::string update_refusal(const LoadTarget& target, const std::string& file_name, RecordOffset offset,
                           const std::uint8_t* row, BusyWait& wait, std::vector<std::uint8_t>& old_record) {
  const std::size_t length = target.record_length;
  const std::uint32_t first = inspect_first_slot(target.record_length);
  old_record.assign(length, 0);
  if (offset == 0) return "no offset: --update rewrites the record at the offset the export gave the row";
  if (offset < first || (offset - first) % length != 0 || !inspect_read_record(target.data_file, offset, old_record.data()))
    return "offset " + std::to_string(offset) + " is no record slot of " + file_name;
  if (slot_is_released(old_record.data()))
    return "the record at offset " + std::to_string(offset) + " is gone (its slot is released); load the row without --update to add it";
  const LoadKey& primary = target.keys.front();
  const std::vector<std::uint8_t> old_key = built_key(primary, old_record.data());
  const std::vector<std::uint8_t> new_key = built_key(primary, row);
  if (old_key.size() != new_key.size() ||
      (!old_key.empty() && inspect_compare_keys(primary.number, old_key.data(), new_key.data()) != 0))
    return "the record at offset " + std::to_string(offset) + " carries " + key_message(primary, old_key) +
           ", the row " + (new_key.empty() ? std::string("none") : key_text(new_key.data(), new_key.size())) +
           " (tvdb set-key changes a record's key)";
  for (std::size_t k = 1; k < target.keys.size(); ++k) {
    const LoadKey& key = target.keys[k];
    if (!key.unique) continue;
    const std::vector<std::uint8_t> built = built_key(key, row);
    if (built.empty()) continue;
    std::int16_t status = 0;
    const RecordOffset holder = key_holder(key, built, wait, status);
    if (status != 0) return "the search for " + key_message(key, built) + " failed: " + describe_status(status, key.number);
    if (holder != 0 && holder != offset)
      return key_message(key, built) + " is that of the record at @" + std::to_string(holder);
  }
  return {};
}

// load --update: every row is checked against the record at its offset
// before the first is rewritten; then each changed record is rewritten
// through the ISAM layer, its old bytes in the undo log first. Closes the set.
int update_records(const LoadTarget& target, const LoadOptions& options, const TextRecords& text,
                   const DataFileSpec& data, BusyWait& wait) {
  const std::size_t length = target.record_length;
  const std::size_t count = text.lines.size();
  const std::string name = options.source.empty() ? "the input" : options.source;
  if (!text.has_offsets) {
    std::fprintf(stderr, "tvdb load: %s has no offset column; --update rewrites the record at each row's offset\n",
                 name.c_str());
    static_cast<void>(isam_close());  // nothing was changed: the refusal is what to say
    return exit_failed;
  }
  if (target.keys.empty()) {
    std::fprintf(stderr, "tvdb load: file %d has no index, so no key to tell its records by\n", options.data_file);
    static_cast<void>(isam_close());  // nothing was changed: the refusal is what to say
    return exit_failed;
  }
  std::vector<std::vector<std::uint8_t>> old_records(count);
  std::map<RecordOffset, std::uint64_t> line_of_offset;
  std::uint64_t refused = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const RecordOffset offset = text.offsets[i];
    std::string why;
    const auto earlier = line_of_offset.find(offset);
    if (offset != 0 && earlier != line_of_offset.end())
      why = "offset " + std::to_string(offset) + " is that of line " + std::to_string(earlier->second) + " too";
    else
      why = update_refusal(target, data.file_name, offset, text.bytes.data() + i * length, wait, old_records[i]);
    line_of_offset.emplace(offset, text.lines[i]);
    if (why.empty()) continue;
    if (refused < shown_failures) std::fprintf(stderr, "tvdb load: line %llu: %s\n", static_cast<unsigned long long>(text.lines[i]), why.c_str());
    ++refused;
  }
  if (refused != 0) {
    if (refused > shown_failures)
      std::fprintf(stderr, "tvdb load: ... and %llu more rows\n", static_cast<unsigned long long>(refused - shown_failures));
    std::fprintf(stderr, "tvdb load: %llu of the rows of %s cannot rewrite their records; nothing changed\n",
                 static_cast<unsigned long long>(refused), name.c_str());
    if (!options.dry_run) std::printf("0 records rewritten in file %d\n", options.data_file);
    static_cast<void>(isam_close());  // nothing was changed: the refusal is what to say
    return exit_failed;
  }
  std::uint64_t unchanged = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (std::equal(old_records[i].begin(), old_records[i].end(), text.bytes.begin() + static_cast<std::ptrdiff_t>(i * length))) ++unchanged;
  if (options.dry_run) {
    std::printf("%zu rows checked: %llu records of file %d can be rewritten, %llu unchanged\n", count,
                static_cast<unsigned long long>(count - unchanged), options.data_file,
                static_cast<unsigned long long>(unchanged));
    static_cast<void>(isam_close());  // a dry run changed nothing
    return exit_ok;
  }
  note_load_interruptions();
  std::uint64_t rewritten = 0;
  bool stopped = false;
  std::vector<std::uint8_t> current(length);
  for (std::size_t i = 0; i < count && !stopped; ++i) {
    if (load_interruption() != 0) {
      stopped = true;
      break;
    }
    const RecordOffset offset = text.offsets[i];
    std::vector<std::uint8_t> row(text.bytes.begin() + static_cast<std::ptrdiff_t>(i * length),
                                  text.bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * length));
    if (row == old_records[i]) continue;
    const auto refuse = [&](const std::string& why) {
      std::fprintf(stderr, "tvdb load: line %llu not rewritten: %s\n", static_cast<unsigned long long>(text.lines[i]),
                   why.c_str());
      stopped = true;
    };
    // Another register may have changed the record since the check.
    if (!inspect_read_record(target.data_file, offset, current.data()) || current != old_records[i]) {
      refuse("the record at offset " + std::to_string(offset) + " changed after the check; export it again");
      break;
    }
    // The old bytes reach the undo log before the rewrite, and the entry is
    // marked done only once the rewrite went through.
    const ChangeResult made = make_logged_change(
        data, undo_rewrite("load --update", data.number, data.file_name, offset, old_records[i], row), [&] {
          console_hold_break();
          const std::int16_t rc = isam_rekey_record_at(target.data_file, offset, old_records[i].data(), row.data());
          console_release_break();
          return rc;
        });
    if (!made.error.empty()) {
      refuse("the rewrite of the record at offset " + std::to_string(offset) + ": " + made.error);
      break;
    }
    if (!made.warning.empty())
      std::fprintf(stderr, "tvdb load: line %llu: %s\n", static_cast<unsigned long long>(text.lines[i]),
                   made.warning.c_str());
    ++rewritten;
  }
  int result = stopped ? exit_failed : exit_ok;
  if (isam_close() != 0) {
    std::fprintf(stderr, "tvdb load: closing the set: %s\n", describe_status(isam_status, isam_status_file).c_str());
    result = exit_failed;
  }
  library_work_in_progress = false;
  const std::string counts = count_text(rewritten) + " records rewritten in file " + std::to_string(options.data_file) +
                             " (" + count_text(unchanged) + " unchanged)";
  if (stopped)
    std::fprintf(stderr, "tvdb load: stopped: %s; the old records are in %s; running the same command again rewrites the rest\n",
                 counts.c_str(), undo_log_name);
  std::printf("%s\n", counts.c_str());
  end_as_interrupted();
  return result;
}

// The end of a load that went in bulk (bulk_load.h): the set is closed.
int end_bulk_load(const LoadOptions& options, const BulkOutcome& bulk, Input& in) {
  library_work_in_progress = false;
  close_input(in);
  std::string counts = count_text(bulk.added) + " records added to file " + std::to_string(options.data_file);
  if (bulk.already_there != 0) counts += " (" + count_text(bulk.already_there) + " already there)";
  if (!bulk.error.empty()) {
    std::fprintf(stderr, "tvdb load: %s\n", bulk.error.c_str());
    std::fprintf(stderr, "tvdb load: stopped: %s\n", counts.c_str());
  } else if (bulk.interrupted) {
    std::fprintf(stderr, "tvdb load: interrupted after record %llu: %s\n",
                 static_cast<unsigned long long>(bulk.already_there + bulk.added), counts.c_str());
  }
  if (!bulk.error.empty() || bulk.interrupted)
    std::fprintf(stderr, "tvdb load: to add the rest, run: %s\n", resume_command(options).c_str());
  std::printf("%s\n", counts.c_str());
  end_as_interrupted();
  return bulk.error.empty() && !bulk.interrupted ? exit_ok : exit_failed;
}

}  // namespace

int command_load(const Arguments& args) {
  LoadOptions options;
  if (const int usage = parse_load_arguments(args, options); usage != exit_ok) return usage;
  const FileNumber data_file = options.data_file;

  Input in;
  std::int64_t length = -1;
  if (!options.source.empty()) {
    in.handle = os_file_open_reading(options.source.c_str());
    if (in.handle < 0) {
      std::fprintf(stderr, "tvdb load: cannot open %s: %s\n", options.source.c_str(),
                   file_failure_text(os_last_file_failure()).c_str());
      return exit_failed;
    }
    length = os_file_length(in.handle);
  } else {
    length = os_standard_input_length();
  }

  DatabaseLayout layout;
  const std::string unreadable = read_parameter_file(default_parameter_file, layout);

  library_work_in_progress = true;
  auto give_up = [&](int code) {
    close_input(in);
    library_work_in_progress = false;
    return code;
  };
  std::string open_error;
  const std::int16_t opened = options.dry_run && unreadable.empty() ? open_layout(read_only_layout(layout), open_error)
                                                                    : isam_open(default_parameter_file);
  if (opened != 0) {
    if (open_error.empty()) {
      open_error = "cannot open the database: " +
                   describe_set_open_failure(isam_status, isam_status_file, default_parameter_file);
      if (const std::string step = next_step_for_open_failure(layout, last_open_failure); !step.empty())
        open_error += "; " + step;
    }
    std::fprintf(stderr, "tvdb load: %s\n", open_error.c_str());
    return give_up(exit_failed);
  }
  auto close_and_give_up = [&](int code) {
    // The reason for giving up is reported already, and is the one that counts.
    static_cast<void>(isam_close());
    return give_up(code);
  };
  FileHeader header;
  if (!inspect_file_header(data_file, header) || header.file_type != file_type_data || header.record_length == 0) {
    std::fprintf(stderr, "tvdb load: file %d is not a data file of the set\n", data_file);
    return close_and_give_up(exit_failed);
  }
  LoadTarget target;
  std::string unusable = unreadable.empty() ? describe_load_target(layout, data_file, header.record_length, options.any_key, target)
                                            : "the parameter file: " + unreadable;
  if (unusable.empty() && options.resume && (target.keys.empty() || !target.keys.front().unique))
    unusable = "--resume finds records by their primary key, and file " + std::to_string(data_file) +
               " has none without duplicates";
  if (!unusable.empty()) {
    std::fprintf(stderr, "tvdb load: %s\n", unusable.c_str());
    return close_and_give_up(exit_failed);
  }

  BusyWait wait{std::chrono::seconds(options.wait_seconds)};
  TextRecords text;
  if (options.format != InputFormat::raw) {
    if (std::string why = read_export(in, options, target, text); !why.empty()) {
      std::fprintf(stderr, "tvdb load: %s; nothing %s\n", why.c_str(), options.update ? "changed" : "added");
      if (!options.dry_run) std::printf("0 records %s file %d\n", options.update ? "rewritten in" : "added to", data_file);
      return close_and_give_up(exit_failed);
    }
    in.memory = &text.bytes;
    in.at = 0;
    length = static_cast<std::int64_t>(text.bytes.size());
    options.lines = text.lines;
    if (options.update) {
      const DataFileSpec* data = layout.data_file(data_file);
      if (data == nullptr) {
        std::fprintf(stderr, "tvdb load: the parameter file names no data file %d\n", data_file);
        return close_and_give_up(exit_failed);
      }
      const int result = update_records(target, options, text, *data, wait);
      close_input(in);
      library_work_in_progress = false;
      return result;
    }
  }

  const std::size_t record_length = header.record_length;
  const std::uint64_t input_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  const std::uint64_t records = input_length / record_length;
  if (length >= 0 && input_length % record_length != 0) {
    std::fprintf(stderr,
                 "tvdb load: %s holds %llu bytes: %llu records of %zu bytes and %llu bytes over; "
                 "is it a file of another record? Nothing added.\n",
                 options.source.empty() ? "the input" : options.source.c_str(),
                 static_cast<unsigned long long>(input_length), static_cast<unsigned long long>(records),
                 record_length, static_cast<unsigned long long>(input_length % record_length));
    if (!options.dry_run) std::printf("0 records added to file %d\n", data_file);
    return close_and_give_up(exit_failed);
  }

  std::vector<bool> skip;
  std::uint64_t checked = 0;
  // A named file can be read twice: every record is tested before the first
  // add. Standard input is read once, so there (but for --dry-run) each
  // record is tested just before its add.
  if (in.handle >= 0 || in.memory != nullptr || options.dry_run) {
    FailureList failures;
    check_every_record(in, target, options, records, wait, skip, failures);
    checked = skip.size();
    const std::string input_name = options.source.empty() ? "the input" : options.source;
    if (in.failed) {
      std::fprintf(stderr, "tvdb load: error reading %s; nothing added\n", input_name.c_str());
      return close_and_give_up(exit_failed);
    }
    const std::uint64_t there = static_cast<std::uint64_t>(std::count(skip.begin(), skip.end(), true));
    if (failures.count() != 0) {
      failures.print(options);
      std::fprintf(stderr, "tvdb load: %llu of the records of %s cannot be added to file %d; nothing added\n",
                   static_cast<unsigned long long>(failures.count()), input_name.c_str(), data_file);
      if (!options.dry_run) std::printf("0 records added to file %d\n", data_file);
      return close_and_give_up(exit_failed);
    }
    if (options.dry_run) {
      std::printf("%llu records checked: %llu can be added to file %d", static_cast<unsigned long long>(checked),
                  static_cast<unsigned long long>(checked - there), data_file);
      if (options.resume) std::printf(", %llu already there", static_cast<unsigned long long>(there));
      std::printf("\n");
      return close_and_give_up(exit_ok);
    }
    if (in.memory != nullptr) {
      in.at = 0;
    } else if (os_file_seek(in.handle, 0) != 0) {
      std::fprintf(stderr, "tvdb load: cannot read %s again; nothing added\n", input_name.c_str());
      return close_and_give_up(exit_failed);
    }
  }

  note_load_interruptions();
  if (checked == records && records > 0 && !in.failed) {
    if (const DataFileSpec* data = layout.data_file(data_file); data != nullptr) {
      BulkInput bulk_input{
          [&] {
            if (in.memory != nullptr) {
              in.at = 0;
              return true;
            }
            return os_file_seek(in.handle, 0) == 0;
          },
          [&](std::uint8_t* buffer, std::size_t count) { return read_fully(in, buffer, count); },
          [&] { return in.failed; }};
      const BulkOutcome bulk = load_in_bulk(target, *data, bulk_input, records, options.resume);
      if (bulk.taken) return end_bulk_load(options, bulk, in);
      if (bulk.cut_off != 0) {
        std::fprintf(stderr,
                     "tvdb load: file %d holds the first %llu records of %s, which its indexes do not name yet "
                     "(a load cut off); nothing added\n",
                     data_file, static_cast<unsigned long long>(bulk.cut_off),
                     options.source.empty() ? "the input" : options.source.c_str());
        std::fprintf(stderr, "tvdb load: to add the rest, run: %s\n", resume_command(options).c_str());
        std::printf("0 records added to file %d\n", data_file);
        return close_and_give_up(exit_failed);
      }
      // The look at the files read the input: the adds read it from its start.
      if (!bulk_input.rewind()) {
        std::fprintf(stderr, "tvdb load: cannot read %s again; nothing added\n",
                     options.source.empty() ? "the input" : options.source.c_str());
        std::printf("0 records added to file %d\n", data_file);
        return close_and_give_up(exit_failed);
      }
    }
  }
  // One flush of every written file at the end instead of one per record.
  os_set_flush_deferred(true);
  const Outcome outcome = add_records(in, target, options, records, checked, skip, wait);
  int result = outcome.stopped ? exit_failed : exit_ok;
  if (in.failed) {
    std::fprintf(stderr, "tvdb load: error reading the input\n");
    result = exit_failed;
  }
  if (isam_close() != 0) {
    std::fprintf(stderr, "tvdb load: closing the set: %s\n", describe_status(isam_status, isam_status_file).c_str());
    result = exit_failed;
  }
  os_set_flush_deferred(false);
  library_work_in_progress = false;
  close_input(in);
  std::string counts = count_text(outcome.added) + " records added to file " + std::to_string(data_file);
  if (outcome.already_there != 0) counts += " (" + count_text(outcome.already_there) + " already there)";
  if (outcome.stopped || in.failed) {
    if (load_interruption() != 0)
      std::fprintf(stderr, "tvdb load: interrupted after record %llu: %s\n",
                   static_cast<unsigned long long>(outcome.done), counts.c_str());
    else
      std::fprintf(stderr, "tvdb load: stopped: %s before it\n", counts.c_str());
    std::fprintf(stderr, "tvdb load: to add the rest, run: %s\n", resume_command(options).c_str());
  }
  std::printf("%s\n", counts.c_str());
  end_as_interrupted();
  return result;
}
