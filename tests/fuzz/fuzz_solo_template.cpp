// TVSOLO's template expansion: the input's first two bytes are the mode
// digits, the bytes up to the first NUL after them (at most 80) the path
// text, the rest the template.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_support.h"
#include "tools/solo/template_expander.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzz_target("fuzz_solo_template");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char first = static_cast<char>(data[0]);
  const char second = static_cast<char>(data[1]);
  std::size_t at = 2;
  std::string path;
  while (at < size && data[at] != 0 && path.size() < 80) path += static_cast<char>(data[at++]);
  if (at < size) ++at;
  write_file_bytes("TEMPLATE.P", Bytes(data + at, data + size));
  run_library_input([&] {
    expand_template("TEMPLATE.P", "OUT.P", path.empty() ? nullptr : path.c_str(), first, second);
  });
  return 0;
}
