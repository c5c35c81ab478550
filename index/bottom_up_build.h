// Inside the engine: how full an append split leaves a node, which the
// splits of node_split.cpp and the bottom-up build (index_bottom_up.h) share,
// so that a tree built bottom-up is the one ascending insertions make.
#pragma once

#include "index/index_bottom_up.h"

// The entries a node keeps when it splits with `count` entries in the
// append split mode, which insertions in ascending order use.
int entries_kept_by_append_split(int count);
