// Keys put in the order of their member's key type, for the load's test of
// repeated keys and for the trees it and tvdb rebuild build. Comparing under
// the key type asks the library for every pair; most keys order as their
// bytes do, so they are sorted by their bytes first and the library is asked
// only whether each neighbour follows the one before, as it must. Where it
// does not (a key type that folds case or reads numbers), the library's order
// is taken for the whole sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "file/types.h"
#include "isam/isam_examine.h"

// Sorts `order`, which holds ascending indexes, so that at(order[j]) ascend
// under key number `key`'s type, equal keys in ascending index order (as a
// stable sort under the key type leaves them). `length` is the bytes of a key.
template <typename Index, typename KeyAt>
void sort_in_key_order(FileNumber key, std::size_t length, std::vector<Index>& order, KeyAt at) {
  std::stable_sort(order.begin(), order.end(),
                   [&](Index a, Index b) { return std::memcmp(at(a), at(b), length) < 0; });
  bool agrees = true;
  for (std::size_t j = 1; j < order.size() && agrees; ++j) {
    const int compared = inspect_compare_keys(key, at(order[j - 1]), at(order[j]));
    agrees = compared < 0 || (compared == 0 && order[j - 1] < order[j]);
  }
  if (agrees) return;
  std::sort(order.begin(), order.end());
  std::stable_sort(order.begin(), order.end(),
                   [&](Index a, Index b) { return inspect_compare_keys(key, at(a), at(b)) < 0; });
}
