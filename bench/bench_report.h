// Rounds of one case: every system runs once a round, in an order that
// rotates from round to round, so that a busy machine slows all of them
// alike; then the medians, the spread, and our speed beside each peer's.
#pragma once

#include <string>
#include <vector>

struct SystemRounds {
  std::string name;
  bool ours = false;
  std::vector<double> per_operation;  // seconds, one a round; empty after a failure
};

// The median of per-round ratios, which holds up better on a noisy machine
// than the ratio of two medians: peer seconds / our seconds, so 2 means we
// are twice as fast.
double median_speed_ratio(const SystemRounds& ours, const SystemRounds& peer);

void print_case(const std::string& title, const std::vector<SystemRounds>& systems);
