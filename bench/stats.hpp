#pragma once
// Figures of repeated runs, shared by the benchmarks.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

// The middle of the runs: the mean of the two middle ones for an even count, 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The run at share `q` (0 to 1) of the sorted runs, e.g. 0.99 for the 99th percentile.
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

template <class Rep, class Period>
double ms(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace bench
