/*
 * Unbuffered POSIX calls on the standard descriptors, the working directory and the process
 * itself; reads and writes interrupted by a signal are retried.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/posix/named_open.h"

long os_read_standard_input(void* buffer, std::uint32_t count) {
  ssize_t n;
  do n = read(0, buffer, count);
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

bool os_write_standard_output(const void* bytes, std::size_t count) {
  const auto* next = static_cast<const char*>(bytes);
  while (count > 0) {
    // A pipe may take only part: of 10 bytes with 4 taken, the next turn offers the remaining 6.
    const ssize_t n = write(1, next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    next += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t os_standard_input_length() {
  struct stat st {};
  if (fstat(0, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // The whole file's size, however much of it was already read.
  return static_cast<std::int64_t>(st.st_size);
}

bool os_standard_error_is_terminal() { return isatty(2) == 1; }

std::string os_working_directory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    // ERANGE means the path did not fit: the buffer doubles from 4096 bytes up to 2 MiB, then the
    // search gives up.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

int os_change_directory(const char* directory) {
  if (chdir(directory) != 0) {
    record_errno_failure(errno);
    return -1;
  }
  return 0;
}

void os_end_process_abruptly() {
  // SIGKILL cannot be caught or blocked, so no handler runs first.
  kill(getpid(), SIGKILL);
  std::_Exit(137);  // not reached
}
