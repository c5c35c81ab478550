// tvdb load: raw fixed-length records added through the ISAM layer.
//
// A named file is looked at whole before anything is added: its length must
// be a whole number of records and every record must pass the load's tests,
// or nothing is added at all. Records from standard input can be read only
// once, so each is tested just before its add. Either way the add of one
// record is never cut in half by the break key or SIGTERM: the load stops
// between two adds and says how many went in and how to add the rest.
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
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "platform/console/console.h"
#include "platform/file_failure.h"
#include "platform/os_files.h"
#include "platform/process.h"
#include "tools/sampledb/parameter_file.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/busy_retry.h"
#include "tools/tvdb/load_interruption.h"
#include "tools/tvdb/load_target.h"
#include "tools/tvdb/open_set.h"
#include "tools/tvdb/progress.h"

namespace {

struct LoadOptions {
  FileNumber data_file = 0;
  std::string source;  // the FILE argument; empty for standard input
  bool dry_run = false;
  bool resume = false;
  bool any_key = false;
  int wait_seconds = default_busy_wait_seconds;
};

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
  return exit_ok;
}

// The records come from a named file (a handle of os_files.h) or from
// standard input; both are read as bytes, as they are.
struct Input {
  int handle = -1;  // -1: standard input
  bool failed = false;
};

// Reads up to count bytes; fewer only at the end of the input or on an error.
std::size_t read_fully(Input& in, std::uint8_t* buffer, std::size_t count) {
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
  void print() const {
    for (const auto& [number, why] : first_)
      std::fprintf(stderr, "tvdb load: record %llu: %s\n", static_cast<unsigned long long>(number), why.c_str());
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
    const std::string fault = key_field_fault(target, record.data());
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
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return inspect_compare_keys(key.number, at(a), at(b)) < 0;
    });
    for (std::size_t j = 1; j < n; ++j) {
      const std::size_t first = order[j - 1];
      const std::size_t again = order[j];
      if (inspect_compare_keys(key.number, at(first), at(again)) != 0) continue;
      // stable_sort keeps equal keys in input order: `again` comes later.
      const std::vector<std::uint8_t> built(at(again), at(again) + key.length);
      std::size_t origin = j - 1;
      while (origin > 0 && inspect_compare_keys(key.number, at(order[origin - 1]), at(again)) == 0) --origin;
      failures.add(list.owners[again],
                   key_message(key, built) + " is that of record " + count_text(list.owners[order[origin]]) + " too");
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
    std::fprintf(stderr, "tvdb load: record %llu not added: %s\n", static_cast<unsigned long long>(number),
                 why.c_str());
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
    std::fprintf(stderr, "tvdb load: cannot open the set: %s\n",
                 open_error.empty() ? describe_set_open_failure(isam_status, isam_status_file, default_parameter_file).c_str()
                                    : open_error.c_str());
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

  BusyWait wait{std::chrono::seconds(options.wait_seconds)};
  std::vector<bool> skip;
  std::uint64_t checked = 0;
  // A named file can be read twice: every record is tested before the first
  // add. Standard input is read once, so there (but for --dry-run) each
  // record is tested just before its add.
  if (in.handle >= 0 || options.dry_run) {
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
      failures.print();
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
    if (os_file_seek(in.handle, 0) != 0) {
      std::fprintf(stderr, "tvdb load: cannot read %s again; nothing added\n", input_name.c_str());
      return close_and_give_up(exit_failed);
    }
  }

  note_load_interruptions();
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
