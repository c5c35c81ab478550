// The fixed texts of the two programs, written out here so that a changed
// byte anywhere in them shows.
#pragma once

#include <string>

// A tvaudit run that finds nothing faulty prints exactly this and then note, so the leading and
// final newlines count.
inline const std::string audit_banner =
    "\nTVAUDIT 1.0 -- Tavrel database scanning utility.\n"
    "Will evaluate Tavrel database records for invalid field values.\n"
    "Made by the Tavrel maintenance team, for Tavrel installations only.\n"
    "\n"
    "Usage: TVAUDIT [I/C/V/O]\n";

inline const std::string mend_banner =
    "\nTVMEND 1.0 -- Tavrel index repair utility.\n"
    "Will scan and repair Tavrel database records.\n"
    "You should backup databases and run TVAUDRIT before run this program!\n"
    "Made by the Tavrel maintenance team, for Tavrel installations only.\n"
    "\n"
    "Usage: TVMEND [I/C/V/O]\n";

// Also serves as a prompt to wait for: output must end with these bytes, last newline included,
// before the early signal is sent.
inline const std::string note =
    "\nNOTE:! This operation may corrupt your data file.\n"
    "[Ctrl-Break] to stop any other keys to continue.\n";

inline const std::string delete_question =
    "\nAutomatic delete primary key records if corrupted (Y/N) ?\n";

// Counted against "Updated to " to show that each confirmed report led to an update.
inline const std::string confirm = "Press <ENTER> key to fix this record, any other key to skip\n";
inline const std::string update_error = "Error update to this record.";

inline std::string usage(const std::string& program) {
  return "\nCommand: " + program + " [I/C/V/O]\n" +
         "Parameter : I(nventory)|C(ustomer)|V(endor)|O(perator)\n";
}

// No newline at either end; a count of 3 gives "3 of record Rewrite error. (possible Key value)m".
inline std::string error_count_line(int count) {
  return std::to_string(count) + " of record Rewrite error. (possible Key value)m";
}
