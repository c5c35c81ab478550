// POSIX only. Cutting a file short through a descriptor of its own, as
// another program would, while the test's handle stays open on it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/support/test_support.h"

inline bool cut_behind_the_handle(const std::string& path, std::uint64_t length) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool cut = ftruncate(fd, static_cast<off_t>(length)) == 0;
  return close(fd) == 0 && cut;
}

// What a plain read of the file as it is now gives at the position: the
// answer a handle's read of a cut or grown file must agree with.
struct Plain {
  int count;
  Bytes bytes;
};
inline Plain plain_read(const std::string& path, std::uint64_t position, std::uint32_t count) {
  Plain result{-1, Bytes(count)};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return result;
  const ssize_t n = pread(fd, result.bytes.data(), count, static_cast<off_t>(position));
  close(fd);
  result.count = static_cast<int>(n);
  result.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return result;
}
