/*
 * Both loops resume behind the bytes already moved and repeat a call that a signal interrupted
 * (EINTR) without advancing.
 */
#include "tools/solo/file_io.h"

#include <unistd.h>

#include <cerrno>

bool write_all(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since retrying it could loop forever.
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

ssize_t read_up_to(int fd, void* data, std::size_t length) {
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t total = 0;
  while (total < length) {
    const ssize_t n = ::read(fd, bytes + total, length - total);
    if (n < 0 && errno == EINTR) continue;
    // The count read so far is dropped, though those bytes are already in the buffer.
    if (n < 0) return -1;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(total);
}
