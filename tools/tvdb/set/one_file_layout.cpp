#include "tools/tvdb/set/one_file_layout.h"

#include "tools/tvdb/set/open_set.h"

DatabaseLayout one_file_layout(const DatabaseLayout& whole, const DataFileSpec& data, bool read_only) {
  DatabaseLayout layout = read_only ? read_only_layout(whole) : whole;
  layout.declared_index_file_count = static_cast<int>(whole.data_files.size()) - 1 + whole.index_file_count();
  const DataFileSpec own = *layout.data_file(data.number);
  // Every region lock lies on the handle of file 0: a set that changes
  // records in shared files needs it open as well.
  const DataFileSpec* control = layout.data_file(0);
  std::vector<DataFileSpec> files;
  if (!read_only && control != nullptr && data.number != 0) files.push_back(*control);
  files.push_back(own);
  layout.data_files = files;
  if (files.size() == 2) layout.declared_index_file_count = static_cast<int>(whole.data_files.size()) - 2 + whole.index_file_count();
  return layout;
}
