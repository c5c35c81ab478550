// What os_files.cpp knows of an exclusive or read_only handle's mapping, for
// the code that looks at mapped bytes where they are (os_file_examine.cpp).
#pragma once

#include <cstdint>

#include "platform/posix/handle_table.h"

// Whether the handle's mapping holds the bytes before `end` and its probe
// may vouch for them once it has been read after they were.
bool mapping_vouches_for(OsHandle& entry, std::uint64_t end);
// A page of the mapping or of the probe could not be read: the file was cut
// behind the handle's back (or the medium failed). The mapping is given up
// for good and the handle reads with pread from then on.
void mapping_found_cut(OsHandle& entry);
