/*
 * Compares measured figures with the prescribed ones and turns the comparisons into rows with a
 * verdict. checkTargets builds the rows from a whole Results, calling checkPaths for the counts
 * per path and walkSpread for the growth figures. Growth and timing rows appear only when those
 * were measured. A path passes on exact counts, service by service and direction by direction; its
 * ratios are there to be read.
 */
#include "checks.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "targets.hpp"

namespace bench {

namespace {

double ratio(unsigned measured, unsigned prescribed) {
  if (prescribed == 0) return measured == 0 ? 1.0 : static_cast<double>(measured);
  return static_cast<double>(measured) / prescribed;
}

// The result points into the table itself, so callers may keep it; null when no entry has exactly
// this name.
const PrescribedPath* prescribedFor(const std::string& path) {
  for (const PrescribedPath& p : kPrescribedPaths)
    if (p.path == path) return &p;
  return nullptr;
}

}  // namespace

// Gives one check per measured path in the order given, then one for each prescribed path that was
// not among them. The checks point into `paths`, which has to outlive them.
std::vector<PathCheck> checkPaths(const std::vector<PathCost>& paths) {
  std::vector<PathCheck> out;
  std::set<std::string_view> seen;
  for (const PathCost& cost : paths) {
    PathCheck c;
    c.measured = &cost;
    c.prescribed = prescribedFor(cost.path);
    if (c.prescribed == nullptr) {
      c.differences.push_back("no prescribed figures for this path");
      out.push_back(std::move(c));
      continue;
    }
    seen.insert(c.prescribed->path);
    const PrescribedPath& p = *c.prescribed;
    c.prescribedDevice = p.deviceReads + p.deviceWrites;
    c.prescribedServices = serviceTotal(p.services);
    c.deviceRatio = ratio(cost.deviceAccesses(), c.prescribedDevice);
    c.serviceRatio = ratio(cost.serviceCalls(), c.prescribedServices);
    if (cost.deviceReads != p.deviceReads)
      c.differences.push_back(fmt::format("device reads {} of {}", cost.deviceReads, p.deviceReads));
    if (cost.deviceWrites != p.deviceWrites)
      c.differences.push_back(fmt::format("device writes {} of {}", cost.deviceWrites, p.deviceWrites));
    // Compared in both directions: the loop over the prescribed services finds wrong counts and
    // services not called at all (0 of 2), the one after it finds services called without being
    // prescribed (2 of 0).
    std::set<std::string> named;
    for (const ServiceCount& s : p.services) {
      named.insert(std::string(s.service));
      auto it = cost.services.find(std::string(s.service));
      const unsigned got = it == cost.services.end() ? 0 : it->second;
      if (got != s.calls) c.differences.push_back(fmt::format("{} {} of {}", s.service, got, s.calls));
    }
    for (const auto& [name, calls] : cost.services)
      if (!named.contains(name)) c.differences.push_back(fmt::format("{} {} of 0", name, calls));
    out.push_back(std::move(c));
  }
  // A prescribed path that never ran is a miss as well.
  for (const PrescribedPath& p : kPrescribedPaths) {
    if (seen.contains(p.path)) continue;
    PathCheck c;
    c.prescribed = &p;
    c.prescribedDevice = p.deviceReads + p.deviceWrites;
    c.prescribedServices = serviceTotal(p.services);
    c.differences.push_back("did not run");
    out.push_back(std::move(c));
  }
  return out;
}

// Points without records are skipped, as they have no figure per record. Values of 100, 102 and
// 104 give 104 / 100 - 1 = 0.04; a single point gives 0, and so does a list with no usable point.
double walkSpread(const std::vector<GrowthPoint>& growth) {
  double lo = 0, hi = 0;
  bool first = true;
  for (const GrowthPoint& g : growth) {
    if (g.records == 0) continue;
    const double v = g.walkInstructionsPerRecord();
    lo = first ? v : std::min(lo, v);
    hi = first ? v : std::max(hi, v);
    first = false;
  }
  return first || lo <= 0 ? 0 : hi / lo - 1.0;
}

std::vector<TargetCheck> checkTargets(const Results& r) {
  std::vector<TargetCheck> out;
  out.push_back({"BoardDxe.efi file size", fmt::format("{} bytes", r.dxe.fileBytes),
                 fmt::format("<= {} bytes", target::kDxeFileBytes), r.dxe.fileBytes <= target::kDxeFileBytes});
  out.push_back({"BoardPei.te file size", fmt::format("{} bytes", r.pei.fileBytes),
                 fmt::format("<= {} bytes", target::kPeiFileBytes), r.pei.fileBytes <= target::kPeiFileBytes});
  for (const PathCheck& c : checkPaths(r.paths)) {
    const std::string name = c.measured ? c.measured->path : std::string(c.prescribed->path);
    // The verdict comes from met(), not from the ratios, because misses can cancel out: 13 of 14
    // calls to one service and 5 of 4 to another still total 18 of 18, ratio 1.00.
    out.push_back({fmt::format("{}: device accesses, service calls", name),
                   c.measured ? fmt::format("ratio {:.2f}, {:.2f}", c.deviceRatio, c.serviceRatio) : "did not run",
                   fmt::format("{:.2f} each, every service exact", target::kPathRatio), c.met()});
  }
  if (!r.growth.empty()) {
    const double spread = walkSpread(r.growth);
    bool calls = true;
    for (const GrowthPoint& g : r.growth) calls = calls && g.serviceCalls == g.expectedServiceCalls;
    out.push_back({fmt::format("fix-up walk instructions per record, {} to {} records", r.growth.front().records,
                               r.growth.back().records),
                   fmt::format("spread {:.1f} %", 100 * spread), fmt::format("<= {:.0f} %", 100 * target::kWalkSpread),
                   spread <= target::kWalkSpread});
    out.push_back(
        {"fix-up service calls at every size", calls ? "as the algorithm makes them" : "differ", "exact", calls});
    // At the size the target names; a run without it is judged at its largest.
    auto at = std::find_if(r.growth.begin(), r.growth.end(),
                           [](const GrowthPoint& g) { return g.records == target::kWalkHostRecords; });
    // The list is not empty here, so max_element has an element to point at. The fallback only
    // shows the largest size; its verdict below stays false, since the limit is stated for the
    // target size alone.
    const GrowthPoint& g =
        at != r.growth.end()
            ? *at
            : *std::max_element(r.growth.begin(), r.growth.end(),
                                [](const GrowthPoint& a, const GrowthPoint& b) { return a.records < b.records; });
    out.push_back(
        {fmt::format("fix-up walk host time per record, {} records", g.records),
         fmt::format("{:.2f} us", g.walkHostMicrosecondsPerRecord()),
         fmt::format("<= {:.0f} us at {} records", target::kWalkHostUsPerRecord, target::kWalkHostRecords),
         g.records == target::kWalkHostRecords && g.walkHostMicrosecondsPerRecord() <= target::kWalkHostUsPerRecord});
  }
  if (r.timing) {
    const BootTiming& t = *r.timing;
    out.push_back({"whole boot in process (median)", fmt::format("{:.2f} ms", t.medianMs),
                   fmt::format("<= {:.0f} ms", target::kBootInProcessMs), t.medianMs <= target::kBootInProcessMs});
    out.push_back(
        {"one trapped service call from guest code (median)", fmt::format("{:.2f} us", t.serviceCallMicroseconds),
         fmt::format("<= {:.0f} us", target::kServiceCallUs), t.serviceCallMicroseconds <= target::kServiceCallUs});
    out.push_back({"starting the CPU emulator for a boot", fmt::format("{:.2f} ms", t.startupMs),
                   fmt::format("<= one engine's own start, {:.2f} ms", t.engineStartMs),
                   t.startupMs <= target::kStartupPerEngineStart * t.engineStartMs});
    // Without process runs the median is 0 and would pass the limit, so at least one run is
    // required.
    out.push_back({"whole boot as a process (median)", fmt::format("{:.2f} ms", t.processMedianMs),
                   fmt::format("<= {:.0f} ms", target::kBootAsProcessMs),
                   t.processRuns > 0 && t.processMedianMs <= target::kBootAsProcessMs});
  }
  return out;
}

}  // namespace bench
