// What to do about a file of the set that could not be opened: the command
// that mends it, or what the user changes first. Every command that opens
// the set ends its complaint with it, so that the line says the next step
// and not only the failure.
#pragma once

#include <string>

#include "file/open_failure.h"
#include "tools/database_model/database_layout.h"

// The next step for the failed open, in words ("tvdb repair 1 makes it
// anew", "run it again with the other registers idle"), or empty when the
// reason says it already (an unmapped drive names its variable).
std::string next_step_for_open_failure(const DatabaseLayout& layout, const OpenFailure& failure);

// The next step when a file of the layout cannot be read for `why` (the
// words of why_file_cannot_be_read), or empty.
std::string next_step_for_unreadable(const DatabaseLayout& layout, const std::string& name, const std::string& why);
