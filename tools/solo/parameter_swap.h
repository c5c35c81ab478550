// Putting generated or prepared parameter files (*.PP) in place of the ones
// in use (*.P).
#pragma once

// For ZK$.P, POS.P, ZK$HOST.P, ZK$UPDAT.P and RSI.P, in this order: when the
// file's .PP replacement exists it is flushed to disk and renamed over the
// old file, so that the name always holds either the old or the new
// contents; when no replacement exists the old file is removed. An old file
// whose existing replacement cannot be moved in is kept. Nothing is reported.
void swap_parameter_files();
