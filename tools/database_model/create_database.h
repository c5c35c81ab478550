// Creating the empty data and index files that a layout names, with valid
// headers: record length and extension size from each data file, node length
// from the node sectors, key length and duplicate rule from each key, key
// type 0, the file mode of each file, and leaf and branch limits derived from
// node and key length.
#pragma once

#include <string>
#include <vector>

#include "file/create_files.h"
#include "tools/database_model/database_layout.h"

DataFileGeometry data_geometry(const DataFileSpec& data);
IndexFileGeometry index_geometry(const DatabaseLayout& layout, const IndexFileSpec& index);

// Every file the layout names, data files first, in parameter-file order.
std::vector<std::string> layout_file_names(const DatabaseLayout& layout);

// Creates every file in dir (names are joined to dir unless dir is empty).
// Without overwrite nothing is created when any of the files exists already.
// Empty on success, otherwise what went wrong; `created` receives the names
// of the files written.
std::string create_database_files(const DatabaseLayout& layout, const std::string& dir,
                                  bool overwrite, std::vector<std::string>* created = nullptr);
