// How much of a file this process has mapped now, from /proc/self/maps: the
// tests of reads through a mapping look at it to tell whether the mapping
// was dropped. Linux only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

inline std::uint64_t mapped_bytes(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::uint64_t total = 0;
  while (std::getline(maps, line)) {
    if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2) total += to - from;
  }
  return total;
}
