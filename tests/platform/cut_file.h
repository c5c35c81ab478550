// POSIX only. Cutting a file short through a descriptor of its own, as
// another program would, while the test's handle stays open on it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>

inline bool cut_behind_the_handle(const std::string& path, std::uint64_t length) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool cut = ftruncate(fd, static_cast<off_t>(length)) == 0;
  return close(fd) == 0 && cut;
}
