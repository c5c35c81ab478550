/*
 * Opens a data file for reading records outside the keyed-file library: one call fills the view
 * with layout, file and slot map, and the other reads single records through it, so it needs a
 * view whose opening succeeded.
 */
#include "tools/tvdb/set/data_file_view.h"

#include "tools/database_model/layout_description.h"
#include "tools/tvdb/set/file_access.h"

std::string open_data_file_view(FileNumber number, DataFileView& view) {
  if (std::string error = read_parameter_file(default_parameter_file, view.layout); !error.empty())
    return std::string(default_parameter_file) + ": " + error;
  // Points into view.layout, so it holds only while that layout stays in place and unchanged.
  view.data = view.layout.data_file(number);
  if (view.data == nullptr) return std::to_string(number) + " is not a data file of the set";
  const std::string& name = view.data->file_name;
  if (std::string why = why_file_cannot_be_read(name); !why.empty()) return name + " " + why;
  if (!view.file.open(name)) return name + " cannot be opened";
  CheckReport quiet(true);
  view.map = check_data_space(name, view.file, quiet);
  if (!view.map.usable) return name + ": its header cannot be used; run tvdb check";
  return {};
}

std::string read_active_record(const DataFileView& view, RecordOffset offset, std::vector<std::uint8_t>& record) {
  const long slot = view.map.slot_of(offset);
  // A negative slot has to be turned away here, since the cast below would make it a huge index.
  if (slot < 0) return "offset " + std::to_string(offset) + " is not the start of a record slot of " + view.data->file_name;
  if (view.map.released[static_cast<std::size_t>(slot)])
    return "the slot at offset " + std::to_string(offset) + " of " + view.data->file_name + " is released";
  record.assign(view.map.record_length, 0);
  if (!view.file.read(offset, record.data(), record.size()))
    return "the record at offset " + std::to_string(offset) + " cannot be read";
  return {};
}
