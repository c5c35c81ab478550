#include "tools/tvdb/undo_log.h"

#include <ctime>

#include "platform/file_failure.h"
#include "platform/whole_files.h"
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
  if (!append_to_file(undo_log_name, line.data(), line.size(), true))
    return std::string("cannot append to ") + undo_log_name + ": " + file_failure_text(os_last_file_failure());
  return {};
}
