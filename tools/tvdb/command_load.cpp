// tvdb load: raw fixed-length records added through the ISAM layer.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "file/open_failure.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "platform/file_failure.h"
#include "platform/os_files.h"
#include "platform/process.h"
#include "tools/sampledb/parameter_file.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/open_set.h"
#include "tools/tvdb/progress.h"

namespace {

bool parse_file_number(const std::string& text, FileNumber& number) {
  if (text.empty() || text.size() > 2) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  number = static_cast<FileNumber>(std::atoi(text.c_str()));
  return number < 50;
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
  if (in.handle >= 0) os_file_close(in.handle);
  in.handle = -1;
}

}  // namespace

int command_load(const Arguments& args) {
  if (args.empty() || args.size() > 2) return usage_error("load: give FILENO and at most one FILE");
  FileNumber data_file = 0;
  if (!parse_file_number(args[0], data_file))
    return usage_error("load: '" + args[0] + "' is not a file number (0 to 49)");

  Input in;
  std::int64_t length = -1;
  if (args.size() == 2 && args[1] != "-") {
    in.handle = os_file_open_reading(args[1].c_str());
    if (in.handle < 0) {
      std::fprintf(stderr, "tvdb load: cannot open %s: %s\n", args[1].c_str(),
                   file_failure_text(os_last_file_failure()).c_str());
      return exit_failed;
    }
    length = os_file_length(in.handle);
  } else {
    length = os_standard_input_length();
  }
  const std::uint64_t input_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;

  library_work_in_progress = true;
  int result = exit_ok;
  if (isam_open(default_parameter_file) != 0) {
    std::fprintf(stderr, "tvdb load: cannot open the set: %s\n",
                 describe_set_open_failure(isam_status, isam_status_file, default_parameter_file).c_str());
    close_input(in);
    library_work_in_progress = false;
    return exit_failed;
  }
  FileHeader header;
  if (!inspect_file_header(data_file, header) || header.file_type != file_type_data || header.record_length == 0) {
    std::fprintf(stderr, "tvdb load: file %d is not a data file of the set\n", data_file);
    isam_close();
    close_input(in);
    library_work_in_progress = false;
    return exit_failed;
  }
  const std::size_t record_length = header.record_length;
  std::vector<std::uint8_t> record(record_length);
  Progress progress("loading", input_length / record_length);

  // One flush of every written file at the end instead of one per record.
  os_set_flush_deferred(true);
  std::uint64_t added = 0;
  for (;;) {
    const std::size_t got = read_fully(in, record.data(), record_length);
    if (got == 0) break;
    if (got < record_length) {
      std::fprintf(stderr, "tvdb load: record %llu: only %zu of %zu bytes (short last record)\n",
                   static_cast<unsigned long long>(added + 1), got, record_length);
      result = exit_failed;
      break;
    }
    if (isam_add_record(data_file, record.data()) != 0) {
      std::fprintf(stderr, "tvdb load: record %llu not added: %s\n",
                   static_cast<unsigned long long>(added + 1),
                   describe_status(isam_status, isam_status_file).c_str());
      result = exit_failed;
      break;
    }
    ++added;
    progress.update(added);
  }
  if (in.failed) {
    std::fprintf(stderr, "tvdb load: error reading the input\n");
    result = exit_failed;
  }
  progress.finish();
  if (isam_close() != 0) {
    std::fprintf(stderr, "tvdb load: closing the set: %s\n",
                 describe_status(isam_status, isam_status_file).c_str());
    result = exit_failed;
  }
  os_set_flush_deferred(false);
  library_work_in_progress = false;
  close_input(in);
  std::printf("%llu records added to file %d\n", static_cast<unsigned long long>(added), data_file);
  return result;
}
