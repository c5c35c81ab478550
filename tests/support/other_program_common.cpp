// The commands of OtherProgram, the same on every system.
#include "tests/support/other_program.h"

namespace {

// The helper's mode_named() accepts exactly these words, so both lists must change together. The
// "?" at the end matches none of them and makes the helper answer -1.
const char* mode_name(ShareMode mode) {
  switch (mode) {
    case ShareMode::shared: return "shared";
    case ShareMode::read_only: return "read_only";
    case ShareMode::exclusive: return "exclusive";
  }
  return "?";
}

}  // namespace

int OtherProgram::open(const std::string& path, ShareMode mode) {
  // The helper reads the path up to the last space, so spaces in it survive; a newline would split
  // the command in two.
  send("open " + path + " " + mode_name(mode));
  return answer();
}

int OtherProgram::open_beside_others(const std::string& path) {
  send("open " + path + " beside_others");
  return answer();
}

int OtherProgram::lock(int handle, std::uint32_t position) {
  send("lock " + std::to_string(handle) + " " + std::to_string(position));
  return answer();
}

int OtherProgram::unlock(int handle, std::uint32_t position) {
  send("unlock " + std::to_string(handle) + " " + std::to_string(position));
  return answer();
}

int OtherProgram::close(int handle) {
  send("close " + std::to_string(handle));
  return answer();
}
