/*
 * Looks beside the index files of the layout, or of one data file only, for names with the rebuild
 * suffix and returns those that exist.
 */
#include "tools/tvdb/repair/leftover_files.h"

#include "tools/tvdb/set/file_access.h"

std::vector<std::string> leftover_rebuild_files(const DatabaseLayout& layout, const DataFileSpec* only) {
  std::vector<std::string> found;
  for (const DataFileSpec& data : layout.data_files) {
    if (only != nullptr && data.number != only->number) continue;
    for (const IndexFileSpec& index : data.indexes) {
      const std::string name = index.file_name + rebuild_suffix;
      if (file_is_there(name)) found.push_back(name);
    }
  }
  return found;
}
