// A share mode's name, for the traces of the tests that go through them all.
#pragma once

#include <vector>

#include "platform/os_files.h"

inline const char* name_of(ShareMode m) {
  switch (m) {
    case ShareMode::shared: return "shared";
    case ShareMode::read_only: return "read_only";
    case ShareMode::exclusive: return "exclusive";
  }
  return "?";
}

// The modes in which another program can still write a file the handle
// holds: shared, and on POSIX read_only too (Windows lets no one write a
// file held read_only).
inline std::vector<ShareMode> modes_others_can_write() {
#ifdef _WIN32
  return {ShareMode::shared};
#else
  return {ShareMode::shared, ShareMode::read_only};
#endif
}
