// An index file emptied of its trees with its geometry kept: node length,
// extension size, file mode, member count, and each member's key length, key
// type, duplicate rule and limits, as the old file's headers give them.
#pragma once

#include <string>
#include <vector>

#include "isam/isam_examine.h"

struct FreshIndexFile {
  std::vector<FileHeader> old_headers;  // host first, then the members
  std::vector<std::uint8_t> bytes;      // the empty file: headers up to the first node
  std::vector<std::string> notes;       // what could not be kept, and why
};

// Reads the old file's headers and builds the empty image. Empty on success,
// otherwise why the file cannot be rebuilt (headers unreadable or unusable).
std::string make_fresh_index_file(const std::string& path, FreshIndexFile& fresh);
