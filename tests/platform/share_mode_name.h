// A share mode's name, for the traces of the tests that go through them all.
#pragma once

#include "platform/os_files.h"

inline const char* name_of(ShareMode m) {
  switch (m) {
    case ShareMode::shared: return "shared";
    case ShareMode::read_only: return "read_only";
    case ShareMode::exclusive: return "exclusive";
  }
  return "?";
}
