// Another program on the same files, for tests on every system: it opens
// files and locks bytes through the platform layer, as one command per line
// on standard input tells it, and answers each command with one line on
// standard output:
//   open PATH MODE     the handle, or -1 (MODE: shared, read_only, exclusive,
//                      beside_others)
//   lock HANDLE POS    0 or -1
//   unlock HANDLE POS  0 or -1
//   close HANDLE       0 or -1
// It ends at the end of its input, closing what it holds.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os_files.h"

namespace {

bool mode_named(const std::string& name, ShareMode* mode) {
  if (name == "shared") *mode = ShareMode::shared;
  else if (name == "read_only") *mode = ShareMode::read_only;
  else if (name == "exclusive") *mode = ShareMode::exclusive;
  else return false;
  return true;
}

int obey(const std::string& line) {
  char verb[16] = {};
  long handle = -1;
  unsigned long position = 0;
  if (std::sscanf(line.c_str(), "%15s", verb) != 1) return -1;
  if (std::strcmp(verb, "open") == 0) {
    // The path may hold spaces: it runs up to the last one, the mode follows.
    std::size_t last_space = line.find_last_of(' ');
    if (last_space == std::string::npos || last_space <= 5) return -1;
    std::string path = line.substr(5, last_space - 5);
    ShareMode mode;
    if (line.substr(last_space + 1) == "beside_others") return os_file_open_beside_others(path.c_str());
    if (!mode_named(line.substr(last_space + 1), &mode)) return -1;
    return os_file_open(path.c_str(), mode);
  }
  if (std::strcmp(verb, "close") == 0 && std::sscanf(line.c_str(), "%*s %ld", &handle) == 1)
    return os_file_close(static_cast<int>(handle));
  if (std::sscanf(line.c_str(), "%*s %ld %lu", &handle, &position) != 2) return -1;
  if (std::strcmp(verb, "lock") == 0)
    return os_lock_byte(static_cast<int>(handle), static_cast<std::uint32_t>(position));
  if (std::strcmp(verb, "unlock") == 0)
    return os_unlock_byte(static_cast<int>(handle), static_cast<std::uint32_t>(position));
  return -1;
}

}  // namespace

int main() {
  char buffer[2048];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::printf("%d\n", obey(line));
    std::fflush(stdout);
  }
  return 0;
}
