#include "tools/tvdb/undo_log.h"

#include <ctime>
#include <fstream>

#include "tools/tvdb/raw_file.h"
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
  {
    std::ofstream out(undo_log_name, std::ios::binary | std::ios::app);
    out << line;
    out.close();
    if (!out) return std::string("cannot append to ") + undo_log_name;
  }
  if (!sync_file(undo_log_name)) return std::string("cannot put ") + undo_log_name + " on disk";
  return {};
}
