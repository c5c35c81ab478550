// `cat` of a file, the floor every walk is measured against: sequential
// reads of 128 KiB into one buffer, the system's own buffering left out.
#pragma once

#include "bench/bench_timing.h"

// The time to read the whole file, counted in benchmark records.
BenchTiming plain_read(const char* name);
