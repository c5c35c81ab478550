// The faults a test asks of a program it runs, read from TV_TEST_FAULTS
// (fault_injection.h gives the form).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/fault_injection.h"

namespace {

struct OperationName {
  const char* name;
  FaultOperation operation;
};

constexpr OperationName operation_names[] = {
    {"open", FaultOperation::open},   {"close", FaultOperation::close},
    {"seek", FaultOperation::seek},   {"read", FaultOperation::read},
    {"write", FaultOperation::write}, {"lock", FaultOperation::lock},
    {"unlock", FaultOperation::unlock}, {"flush", FaultOperation::flush},
};

// Takes digits only, so a sign, a blank or an empty field is refused. The limit of nine digits
// keeps the largest value, 999999999, within a 32-bit int for atoi. On false, value is left alone.
bool read_count(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::atoi(text.c_str());
  return true;
}

// One entry "operation:nth:count:kind"; false when it cannot be read.
bool arm_entry(const std::string& entry) {
  std::string fields[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three fields must each end at a colon; the fourth takes all that remains, so
    // "lock:2:0:ESTALE" gives lock, 2, 0 and ESTALE.
    const std::size_t end = i == 3 ? entry.size() : entry.find(':', start);
    if (end == std::string::npos) return false;
    fields[i] = entry.substr(start, end - start);
    start = end + 1;
  }
  const OperationName* operation = nullptr;
  for (const OperationName& known : operation_names)
    if (fields[0] == known.name) operation = &known;
  int nth = 0;
  int count = 0;
  if (operation == nullptr || !read_count(fields[1], nth) || nth < 1 || !read_count(fields[2], count))
    return false;
  // inject_faults ignores a count of 0, so "every call from the nth on" is passed as the largest
  // int.
  if (count == 0) count = std::numeric_limits<int>::max();
  if (fields[3] == "fail") {
    inject_faults(operation->operation, nth, count, FaultKind::fail);
  } else if (fields[3] == "short") {
    inject_faults(operation->operation, nth, count, FaultKind::short_transfer);
  } else {
    // Any other kind must be the name of a system error; 0 means unknown here, and the entry is
    // refused.
    const int code = os_error_code(fields[3].c_str());
    if (code == 0) return false;
    inject_system_errors(operation->operation, nth, count, code);
  }
  return true;
}

}  // namespace

void arm_faults_from_environment() {
  const char* value = std::getenv("TV_TEST_FAULTS");
  if (value == nullptr || *value == '\0') return;
  const std::string all = value;
  std::size_t start = 0;
  // With <= a trailing comma still yields one last, empty entry, which arm_entry refuses; without
  // one, start ends at size + 1 and the loop stops.
  while (start <= all.size()) {
    std::size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(start, end - start);
    if (!arm_entry(entry)) {
      std::fprintf(stderr, "TV_TEST_FAULTS: cannot read \"%s\"\n", entry.c_str());
      std::exit(2);
    }
    start = end + 1;
  }
}
