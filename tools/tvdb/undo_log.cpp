/*
 * Appends one line of text to the undo log in the current directory: the time, the command, the
 * place and the old bytes in hex. The line is synced before success is returned, so a caller that
 * waits for the empty string changes the record only once its old bytes are on disk.
 */
#include "tools/tvdb/undo_log.h"

#include <ctime>

#include "platform/file_failure.h"
#include "platform/os_files.h"
#include "tools/tvdb/record_fields.h"

namespace {

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  const std::tm* utc = std::gmtime(&now);
  if (utc != nullptr) parts = *utc;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

std::string append_undo_entry(const std::string& command, const DataFileSpec& data, RecordOffset offset,
                              const std::vector<std::uint8_t>& old_record) {
  const std::string line = utc_now() + " " + command + " file " + std::to_string(data.number) + " " +
                           data.file_name + " @" + std::to_string(offset) + " length " +
                           std::to_string(old_record.size()) + " old " +
                           hex_text(old_record.data(), old_record.size()) + "\n";
  // Opened exclusive: two technicians' commands never interleave their lines.
  int handle = os_file_open(undo_log_name, ShareMode::exclusive);
  // The log is created on first use; other open failures, such as a file held by someone else, are
  // reported.
  if (handle < 0 && os_last_file_failure().kind == FileFailure::no_such_file) handle = os_file_create(undo_log_name);
  if (handle < 0) return std::string("cannot open ") + undo_log_name;
  const std::int64_t end = os_file_length(handle);
  // The end must fit the 32-bit seek, and the line must go out whole in one write: a short count
  // is a failure.
  const bool written = end >= 0 && end < 0x7FFFFFFF && os_file_seek(handle, static_cast<std::uint32_t>(end)) == 0 &&
                       os_file_write(handle, line.data(), static_cast<std::uint32_t>(line.size())) ==
                           static_cast<int>(line.size()) &&
                       os_file_sync(handle) == 0;
  // The close is tested first so that it also runs after a failed write.
  if (os_file_close(handle) != 0 || !written) return std::string("cannot append to ") + undo_log_name;
  return {};
}
