// Copies of whole files that exist only complete: written as TARGET.part,
// put on disk, then renamed, and the directory put on disk.
#pragma once

#include <string>

// The file open on the platform handle, copied to `target`. Empty on
// success, otherwise what failed.
std::string copy_open_file(int handle, const std::string& target);

// The file `source`, copied to `target`. Empty on success, otherwise what failed.
std::string copy_named_file(const std::string& source, const std::string& target);

// Before repair or rebuild changes or replaces the index file `name`, the old
// one is kept as NAME.bak. A run that goes on from a cut-off one
// (`resumed`) keeps the NAME.bak that run made, which holds the index as it
// was before either; otherwise an older NAME.bak moves to NAME.bak.1 (the
// first free number), so that the copy a repair made outlives the rebuild
// that follows it. Empty on success (also when there is no old file),
// otherwise what failed; says on standard output what it copied.
std::string keep_old_index(const std::string& name, bool resumed);
