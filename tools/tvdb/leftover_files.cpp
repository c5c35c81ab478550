/*
 * Lists the rebuild files that exist beside the layout's index files, for one data file when only
 * is given; a name that cannot be looked up counts as absent.
 */
#include "tools/tvdb/leftover_files.h"

#include <filesystem>
#include <system_error>

std::vector<std::string> leftover_rebuild_files(const DatabaseLayout& layout, const DataFileSpec* only) {
  std::vector<std::string> found;
  for (const DataFileSpec& data : layout.data_files) {
    if (only != nullptr && data.number != only->number) continue;
    for (const IndexFileSpec& index : data.indexes) {
      const std::string name = index.file_name + rebuild_suffix;
      std::error_code error;
      if (std::filesystem::exists(name, error)) found.push_back(name);
    }
  }
  return found;
}
