// Everything one benchmark run measured.
#pragma once
#include <optional>
#include <vector>

#include "boot_timing.hpp"
#include "image_sizes.hpp"
#include "path_costs.hpp"
#include "smbios_growth.hpp"

namespace bench {

struct Results {
  ImageSize dxe;
  ImageSize pei;
  std::vector<PathCost> paths;
  std::vector<GrowthPoint> growth;
  std::optional<BootTiming> timing;  // absent with --no-timing
};

}  // namespace bench
