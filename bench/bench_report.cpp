/*
 * Turns the per-round seconds of each system into a printed table and speed comparisons.
 * print_case writes a row for each system, then compares each of ours that has results with the
 * others through median_speed_ratio. A system with no rounds is shown as failed and left out of
 * the comparisons.
 */
#include "bench/bench_report.h"

#include <algorithm>
#include <cstdio>

namespace {

// Taken by value: sorting the caller's vector would lose the round order that median_speed_ratio
// pairs by. An even count averages the two middle values.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Nanoseconds, or microseconds once the figure is large (synced adds).
void print_duration(double seconds) {
  if (seconds >= 1e-4)
    std::printf("%9.1f us", seconds * 1e6);
  else
    std::printf("%9.0f ns", seconds * 1e9);
}

}  // namespace

double median_speed_ratio(const SystemRounds& ours, const SystemRounds& peer) {
  // Ratios pair the same round of both, up to the shorter list: ours {2, 1} and peer {4, 3} give 2
  // and 3, so 2.5. With no usable round the result is 0.
  std::vector<double> ratios;
  const std::size_t rounds = std::min(ours.per_operation.size(), peer.per_operation.size());
  for (std::size_t r = 0; r < rounds; ++r)
    if (ours.per_operation[r] > 0) ratios.push_back(peer.per_operation[r] / ours.per_operation[r]);
  return median(ratios);
}

void print_case(const std::string& title, const std::vector<SystemRounds>& systems) {
  std::printf("\n%s\n", title.c_str());
  std::printf("  %-34s %12s %12s   %-25s\n", "system", "median/op", "per second", "spread (min .. max)");
  for (const SystemRounds& s : systems) {
    std::printf("  %-34s ", s.name.c_str());
    if (s.per_operation.empty()) {
      std::printf("failed\n");
      continue;
    }
    const double m = median(s.per_operation);
    print_duration(m);
    std::printf(" %12.0f   ", m > 0 ? 1 / m : 0.0);
    print_duration(*std::min_element(s.per_operation.begin(), s.per_operation.end()));
    std::printf(" ..");
    print_duration(*std::max_element(s.per_operation.begin(), s.per_operation.end()));
    std::printf("\n");
  }
  for (const SystemRounds& us : systems) {
    if (!us.ours || us.per_operation.empty()) continue;
    for (const SystemRounds& other : systems) {
      // One line per pair of ours: the shared run beside the exclusive one.
      if (&other == &us || other.per_operation.empty() || (other.ours && &other > &us)) continue;
      std::printf("  speed of %s / %s: %.2fx\n", us.name.c_str(), other.name.c_str(),
                  median_speed_ratio(us, other));
    }
  }
}
