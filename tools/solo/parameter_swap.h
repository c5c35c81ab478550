// Putting generated or prepared parameter files (*.PP) in place of the ones
// in use (*.P).
#pragma once

// For ZK$.P, POS.P, ZK$HOST.P, ZK$UPDAT.P and RSI.P, in this order: when the
// file's .PP replacement exists it is flushed to disk and renamed over the
// old file, so that the name always holds either the old or the new
// contents; when no replacement exists the old file is removed. A
// replacement that cannot be flushed (it cannot be opened, or the system
// refuses the flush) is left where it is and the old file kept, as is one
// that cannot be renamed; each such file, and a directory whose renames
// cannot be flushed, is named on stderr. Nothing goes to standard output.
void swap_parameter_files();
