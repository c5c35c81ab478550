// Files that an interrupted tvdb rebuild leaves beside the index files: the
// half-built NAME.new. The old index is still in place and sound; the
// leftover only takes disk space and would confuse a later look.
#pragma once

#include <string>
#include <vector>

#include "tools/database_model/database_layout.h"

inline constexpr const char* rebuild_suffix = ".new";

// The NAME.new files that exist beside the index files of the layout (of
// one data file when `only` is given), in layout order.
std::vector<std::string> leftover_rebuild_files(const DatabaseLayout& layout, const DataFileSpec* only = nullptr);
