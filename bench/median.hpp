// The median of repeated measurements: the figure a timing reports, since a
// run that another process on the host slowed down moves it least.
#pragma once
#include <algorithm>
#include <vector>

namespace bench {

// The upper median of `values`; 0 when there are none.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace bench
