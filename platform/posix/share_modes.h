// Sharing modes on an operating system that has none: see share_modes.cpp.
#pragma once

#include "platform/os_files.h"

// Announces the sharing mode on the descriptor's open file description and
// checks it against every other opener. true when the open may stand; on
// false the caller closes the descriptor, which withdraws the announcement.
bool claim_share_mode(int fd, ShareMode mode);
// The claims of a reader that denies nothing (os_file_open_beside_others):
// refused only where an opener denies reading, that is beside an exclusive one.
bool claim_reading_beside_others(int fd);
