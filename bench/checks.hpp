// Each figure set against what it must be: a prescribed count or a target.
#pragma once
#include <string>
#include <vector>

#include "prescribed_costs.hpp"
#include "results.hpp"

namespace bench {

// One path's device accesses and service calls beside the prescribed ones.
struct PathCheck {
  const PathCost* measured = nullptr;
  const PrescribedPath* prescribed = nullptr;  // null: no prescribed figures for this path
  unsigned prescribedDevice = 0;
  unsigned prescribedServices = 0;
  double deviceRatio = 0;  // measured / prescribed (1 when both are 0)
  double serviceRatio = 0;
  std::vector<std::string> differences;  // per service or direction, e.g. "LocatePpi 13 of 14"
  bool met() const { return prescribed != nullptr && differences.empty(); }
};

std::vector<PathCheck> checkPaths(const std::vector<PathCost>& paths);

// Largest over smallest walk instructions per record, minus 1.
double walkSpread(const std::vector<GrowthPoint>& growth);

struct TargetCheck {
  std::string figure;
  std::string measured;
  std::string target;
  bool met = false;
};

std::vector<TargetCheck> checkTargets(const Results& results);

}  // namespace bench
