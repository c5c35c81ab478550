// Helpers for running tvsolo end to end: a run that captures stdout through a
// pipe (so that a file-size limit on the program does not cut its output),
// and a byte-exact picture of a directory before and after.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct SoloRun {
  int exit_code = -1;  // -1 when the program did not exit normally
  int signal = 0;
  std::string output;
};

// Runs `program` in `directory` with stdin empty. With `file_size_limit`, the
// program may write no file beyond that many bytes; SIGXFSZ is ignored so that
// the write that crosses the limit comes back short instead. (POSIX only:
// Windows has no such limit for a process.)
SoloRun run_in(const std::string& program, const std::vector<std::string>& args,
               const std::string& directory, std::optional<std::uint64_t> file_size_limit = {});
// Whether run_in can impose a file_size_limit here.
bool file_size_limits_work();

// Name -> contents of every entry of a directory. Directories show as
// "<dir>", symbolic links as "<link to TARGET>".
using DirectoryPicture = std::map<std::string, std::string>;
DirectoryPicture picture_of(const std::string& directory);

// Creates the entries of a picture, in the same notation.
void create_entries(const std::string& directory, const DirectoryPicture& entries);

// A configuration record as found: 300 bytes, longer than the 294 the
// program rewrites, with the longest name in the field, so that a shorter
// name leaves its tail behind, and a record rewritten with zeros, a tail cut
// off or a name half written all show.
std::string old_config();
