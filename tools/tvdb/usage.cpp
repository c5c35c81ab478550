// The text of tvdb --help (every command, its options and its exit codes)
// and the one way a command complains about its arguments.
#include <cstdio>

#include "tools/tvdb/commands.h"

// Keeps the help text as one constant string and gives the commands a common way to reject their
// arguments. The adjacent literals are joined into a single array, so a line breaks only where its
// literal ends in \n, and a new line of help needs its own. The extern matters: a const at
// namespace scope is otherwise private to its source file, and other sources could not link to the
// text. What the text promises about options and exit codes is kept by the commands themselves, so
// a change there has to be repeated here by hand.
extern const char help_text[] =
    "Usage: tvdb COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Tool for Tavrel databases: the parameter file ZK$.P and the data and index\n"
    "files it names, all in the current directory.\n"
    "\n"
    "Commands:\n"
    "  create [--force] [PARAMFILE]\n"
    "      Create every data file and index file that the parameter file (default\n"
    "      ZK$.P) names, empty, with valid headers: record length and extension\n"
    "      size from each data-file record, node length = node sectors x 128, key\n"
    "      length and duplicate rule from each index and member record, key type 0,\n"
    "      the file mode of each record. Existing files are never overwritten\n"
    "      unless --force is given; without it nothing is created when any exists.\n"
    "\n"
    "  load FILENO [FILE]\n"
    "      Add raw fixed-length records (exactly the data file's record length\n"
    "      each) from FILE, or standard input, to data file FILENO through the ISAM\n"
    "      layer, so that every index is kept. A short last record is an error. The\n"
    "      first add that fails is reported with the record's number and the status,\n"
    "      and loading stops; records added before it stay, the failed one leaves\n"
    "      nothing behind. Files are put on disk once, at the end.\n"
    "\n"
    "  check [PARAMFILE]\n"
    "      Verify the database that the parameter file (default ZK$.P) describes,\n"
    "      without changing any file: the structure of every index member; for\n"
    "      every data file the released-slot chain, the count of active records,\n"
    "      that every active record's keys are in each of its indexes at its\n"
    "      offset, and that every index entry points at an active record that\n"
    "      carries that key. One line per finding, then a summary.\n"
    "      Exit code 0 when the database is sound, 1 when anything was found.\n"
    "\n"
    "  rebuild [FILENO]\n"
    "      Rebuild every index of data file FILENO (or of every data file) from its\n"
    "      active records, keeping each index file's geometry. The new file is built\n"
    "      as NAME.new and renamed into place only when complete, so an interrupted\n"
    "      rebuild leaves the old index intact. A record whose key collides in an\n"
    "      index without duplicates is reported with both offsets and left out of\n"
    "      that index; no record is dropped from a data file.\n"
    "\n"
    "  sample [--force] DIR\n"
    "      Write the bundled sample database into DIR (created when missing): ZK$.P,\n"
    "      the control file 0 and the Inventory (1), Customer (5), Operator (8) and\n"
    "      Vendor (12) files with their indexes. Its records carry the damage the\n"
    "      maintenance utilities exist for (faulty keys, invalid amounts, bad dates,\n"
    "      bad text and flags, released slots); its indexes agree with them.\n"
    "      Beside it, tvsolo's templates ZK$ZK$.P and ZK$POS.P and a SYSCONFG.REC.\n"
    "      When DIR already holds any of these files, nothing is written and they\n"
    "      are named, unless --force is given.\n"
    "\n"
    "Options:\n"
    "  -h, --help    show this text\n"
    "  --version     show the version\n"
    "\n"
    "Exit codes: 0 success, 1 failure or damage found, 2 bad usage, 3 (check)\n"
    "the database could not be checked.\n"
    "Progress is shown on standard error when it is a terminal.\n";


// Prints the complaint and hands back the exit code for bad usage, so that a command can report
// and leave in one statement by returning this call's result. It neither ends the process nor
// throws: a caller that ignores the result simply goes on. The message comes without the program's
// name and without a line end, as both are added here: "missing FILENO" is shown as "tvdb: missing
// FILENO", with the hint to --help on the next line.
int usage_error(const std::string& message) {
  // The message is passed as an argument and not as the format, so a percent sign in it, perhaps
  // from a file name the user typed, is printed as it stands. Standard error keeps the complaint
  // out of output that is being redirected to a file.
  std::fprintf(stderr, "tvdb: %s\nTry 'tvdb --help'.\n", message.c_str());
  return exit_usage;
}
