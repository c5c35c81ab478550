// An independent model of a member's key order, for checking the engine
// against std::map.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "file/types.h"

using ModelKey = std::vector<std::uint8_t>;

// Key type 0 orders keys by their bytes from the first, key type 1 from the
// last (unsigned bytes both).
struct ModelOrder {
  std::uint8_t key_type = 0;
  bool operator()(const ModelKey& a, const ModelKey& b) const {
    if ((key_type & 0xEF) == 0) return a < b;
    for (std::size_t i = a.size(); i-- > 0;)
      if (a[i] != b[i]) return a[i] < b[i];
    return false;
  }
};

using KeyModel = std::map<ModelKey, RecordOffset, ModelOrder>;
