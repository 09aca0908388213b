/*
 * Renders one benchmark run's results twice, as fixed-width text and as a JSON document, and hands
 * each back to the caller without printing or saving it. Both renderings go through images, boot
 * paths, table growth, timing and targets in that order. Verdicts are not stored in the results:
 * each rendering calls checkPaths, walkSpread and checkTargets itself on the same input. Growth
 * and timing may be missing, and then their section is left out. The two share little formatting
 * code, so a figure added to one has to be added to the other by hand.
 */
#include "report.hpp"

#include <fmt/format.h>

#include "checks.hpp"
#include "fixed_constants.hpp"
#include "targets.hpp"

namespace bench {

namespace {

// R is printed unconditionally; only write and execute are looked up, so a section with write
// alone gives "RW" and one with both gives "RWX".
std::string flags(const SectionSize& s) { return fmt::format("R{}{}", s.write ? "W" : "", s.execute ? "X" : ""); }

// Appends to `out`, so the order of the calls is the order on the page. The limit is inclusive:
// with a limit of 4096, a file of 4096 bytes is met and one of 4097 is missed. imageJson repeats
// this comparison, and the two must agree.
void imageTable(std::string& out, const ImageSize& image, std::uint64_t limit,
                std::span<const FixedConstant> constants) {
  out += fmt::format("  {:<14} {:>6} bytes  (target <= {}, {})\n", image.file, image.fileBytes, limit,
                     image.fileBytes <= limit ? "met" : "MISSED");
  out += fmt::format("    {:<10} {:>6}\n", "headers", image.headerBytes);
  for (const SectionSize& s : image.sections)
    out += fmt::format("    {:<10} {:>6}   virtual {:>6}  {}\n", s.name, s.rawBytes, s.virtualBytes, flags(s));
  out += fmt::format("    constant data that the definition fixes: {} bytes\n", totalBytes(constants));
  for (const FixedConstant& c : constants) out += fmt::format("      {:<42} {:>5}\n", c.what, c.bytes);
}

// The ratio comes from the path check, so a prescribed count of 0, as BoardDxeEntry has for
// devices, causes no division here. Counts 9 and 9 with ratio 1 give "   9 / 9     1.00": 17
// characters, which fit the 18-wide columns of the path table as long as no count passes four
// digits.
std::string ratioText(unsigned measured, unsigned prescribed, double ratio) {
  return fmt::format("{:>4} / {:<4} {:>5.2f}", measured, prescribed, ratio);
}

nlohmann::json imageJson(const ImageSize& image, std::uint64_t limit, std::span<const FixedConstant> constants) {
  nlohmann::json j;
  j["file"] = image.file;
  j["file_bytes"] = image.fileBytes;
  j["target_bytes"] = limit;
  j["met"] = image.fileBytes <= limit;
  j["header_bytes"] = image.headerBytes;
  // An alignment of 0 leaves its key out, so a reader must treat both alignment keys as optional.
  if (image.sectionAlignment) j["section_alignment"] = image.sectionAlignment;
  if (image.fileAlignment) j["file_alignment"] = image.fileAlignment;
  // The first push_back turns the null value under the new key into an array. An image without
  // sections therefore has no "sections" key at all, not an empty list; the same goes for
  // "fixed_constants" below.
  for (const SectionSize& s : image.sections)
    j["sections"].push_back(
        {{"name", s.name}, {"raw_bytes", s.rawBytes}, {"virtual_bytes", s.virtualBytes}, {"flags", flags(s)}});
  j["fixed_constant_bytes"] = totalBytes(constants);
  for (const FixedConstant& c : constants) j["fixed_constants"].push_back({{"what", c.what}, {"bytes", c.bytes}});
  return j;
}

}  // namespace

std::string formatTables(const Results& r) {
  std::string out;
  out += "Image sizes (bytes)\n";
  imageTable(out, r.dxe, target::kDxeFileBytes, kDxeConstants);
  imageTable(out, r.pei, target::kPeiFileBytes, kPeiConstants);

  out += "\nBoot cost per path on the default board (device accesses and service calls: measured / prescribed ratio)\n";
  out += fmt::format("  {:<24} {:>12}  {:<18} {:<18} {}\n", "path", "instructions", "device accesses", "service calls",
                     "status");
  for (const PathCheck& c : checkPaths(r.paths)) {
    // Either pointer of a check may be tested for null, but not both may be null: without a
    // measurement the name is read through `prescribed`.
    const std::string name = c.measured ? c.measured->path : std::string(c.prescribed->path);
    // A path that was not measured shows zeros in this table, while toJson omits the measured
    // fields.
    const std::uint64_t instructions = c.measured ? c.measured->instructions : 0;
    const unsigned device = c.measured ? c.measured->deviceAccesses() : 0;
    const unsigned services = c.measured ? c.measured->serviceCalls() : 0;
    out += fmt::format("  {:<24} {:>12}  {:<18} {:<18} {}\n", name, instructions,
                       ratioText(device, c.prescribedDevice, c.deviceRatio),
                       ratioText(services, c.prescribedServices, c.serviceRatio), c.met() ? "exact" : "DIFFERS");
    // Printed whatever the status says, indented under the path's own row.
    for (const std::string& d : c.differences) out += fmt::format("      {}\n", d);
  }

  // The guard also keeps walkSpread from being called on an empty list.
  if (!r.growth.empty()) {
    out += "\nFix-up event (OnFixupTrigger) by SMBIOS table size\n";
    out += fmt::format("  {:>8} {:>12} {:>10} {:>12} {:>17} {:>10} {:>12}\n", "records", "instructions", "per record",
                       "walk/record", "service calls", "host ms", "walk us/rec");
    // "per record" divides the whole event, fixed tail included, so the tail weighs most on small
    // tables; "walk/record" has the tail subtracted. For 10 records the expected service calls are
    // 1 + 1 + 2 * 14 + 11 + 8 = 49. Host time is held in microseconds and divided by 1000 for the
    // "host ms" column.
    for (const GrowthPoint& g : r.growth)
      out += fmt::format("  {:>8} {:>12} {:>10.1f} {:>12.1f} {:>8} / {:<6} {:>10.3f} {:>12.3f}\n", g.records,
                         g.instructions, g.instructionsPerRecord(), g.walkInstructionsPerRecord(), g.serviceCalls,
                         g.expectedServiceCalls, g.hostMicroseconds / 1000.0, g.walkHostMicrosecondsPerRecord());
    // Spread and target are fractions, scaled to percent only for display: 0.10 prints as 10 %.
    out += fmt::format("  walk instructions per record: spread {:.1f} % (target <= {:.0f} %)\n",
                       100 * walkSpread(r.growth), 100 * target::kWalkSpread);
  }

  if (r.timing) {
    const BootTiming& t = *r.timing;
    out += "\nWhole boot of the default board (wall time)\n";
    out += fmt::format(
        "  in process, median of {:<4}     {:>8.2f} ms  (target <= {:.0f} ms; min {:.2f}; first of the process "
        "{:.2f})\n",
        t.runs, t.medianMs, target::kBootInProcessMs, t.minMs, t.firstMs);
    out += fmt::format("  as a process, median of {:<4}   {:>8.2f} ms  (target <= {:.0f} ms)\n", t.processRuns,
                       t.processMedianMs, target::kBootAsProcessMs);
    // The share is a fraction of a boot, so 0.05 prints as 5 %.
    out += fmt::format("  starting the CPU emulator        {:>8.2f} ms  ({:.0f} % of a boot; two machines)\n",
                       t.startupMs, 100 * t.startupShare);
    out +=
        fmt::format("  an engine's own start            {:>8.2f} ms  (once per mode and process)\n", t.engineStartMs);
    out += fmt::format("  service calls                    {:>8}     per boot, {:.0f} per second\n",
                       t.serviceCallsPerBoot, t.serviceCallsPerSecond);
    out += fmt::format("  guest call from the host         {:>8.2f} us   ({:.0f} per second)\n",
                       t.guestCallMicroseconds, t.guestCallsPerSecond);
    out += fmt::format(
        "  trapped service call from guest  {:>8.2f} us   (target <= {:.0f} us; a no-op service in a guest loop)\n",
        t.serviceCallMicroseconds, target::kServiceCallUs);
    out +=
        fmt::format("  hooked device access from guest  {:>8.2f} us   (a configuration space byte in a guest loop)\n",
                    t.deviceAccessMicroseconds);
  }

  out += "\nTargets\n";
  // Starts true and is only ever cleared, so one missed target decides the closing line.
  bool all = true;
  for (const TargetCheck& c : checkTargets(r)) {
    out += fmt::format("  {:<6} {:<58} {:<28} {}\n", c.met ? "met" : "MISSED", c.figure, c.measured, c.target);
    all = all && c.met;
  }
  out += all ? "  every target met\n" : "  some targets missed\n";
  return out;
}

// nlohmann::json sorts object keys by name by default, so the order of the assignments below does
// not show in the output; arrays keep theirs.
nlohmann::json toJson(const Results& r) {
  nlohmann::json j;
  // The keys are fixed text; the name held in the results is stored inside, under "file".
  j["images"]["BoardDxe.efi"] = imageJson(r.dxe, target::kDxeFileBytes, kDxeConstants);
  j["images"]["BoardPei.te"] = imageJson(r.pei, target::kPeiFileBytes, kPeiConstants);

  for (const PathCheck& c : checkPaths(r.paths)) {
    nlohmann::json p;
    p["path"] = c.measured ? c.measured->path : std::string(c.prescribed->path);
    // A reader tells an unmeasured path from one that measured 0 by the absence of these keys.
    if (c.measured) {
      p["instructions"] = c.measured->instructions;
      p["device_reads"] = c.measured->deviceReads;
      p["device_writes"] = c.measured->deviceWrites;
      p["service_calls"] = c.measured->serviceCalls();
      p["services"] = c.measured->services;
      p["host_us"] = c.measured->hostMicroseconds;
    }
    p["prescribed_device_accesses"] = c.prescribedDevice;
    p["prescribed_service_calls"] = c.prescribedServices;
    p["device_ratio"] = c.deviceRatio;
    p["service_ratio"] = c.serviceRatio;
    p["exact"] = c.met();
    p["differences"] = c.differences;
    // `p` is built anew for each check, so nothing reads it after the move.
    j["paths"].push_back(std::move(p));
  }

  for (const GrowthPoint& g : r.growth)
    j["fixup_growth"]["points"].push_back({{"records", g.records},
                                           {"instructions", g.instructions},
                                           {"instructions_per_record", g.instructionsPerRecord()},
                                           {"walk_instructions", g.walkInstructions},
                                           {"walk_instructions_per_record", g.walkInstructionsPerRecord()},
                                           {"service_calls", g.serviceCalls},
                                           {"expected_service_calls", g.expectedServiceCalls},
                                           {"host_us", g.hostMicroseconds},
                                           {"walk_host_us_per_record", g.walkHostMicrosecondsPerRecord()}});
  // With no growth points the whole "fixup_growth" object is absent. The spread stays a fraction
  // here, not a percentage as in the table.
  if (!r.growth.empty()) {
    j["fixup_growth"]["walk_spread"] = walkSpread(r.growth);
    j["fixup_growth"]["target_spread"] = target::kWalkSpread;
  }

  // Without timing there is no "boot_time" key. Values go out unrounded, in the unit that the
  // key's ending names; "startup_share" is a fraction.
  if (r.timing) {
    const BootTiming& t = *r.timing;
    j["boot_time"] = {{"runs", t.runs},
                      {"median_ms", t.medianMs},
                      {"min_ms", t.minMs},
                      {"first_ms", t.firstMs},
                      {"target_ms", target::kBootInProcessMs},
                      {"process_runs", t.processRuns},
                      {"process_median_ms", t.processMedianMs},
                      {"process_target_ms", target::kBootAsProcessMs},
                      {"startup_ms", t.startupMs},
                      {"startup_share", t.startupShare},
                      {"engine_start_ms", t.engineStartMs},
                      {"service_calls_per_boot", t.serviceCallsPerBoot},
                      {"service_calls_per_second", t.serviceCallsPerSecond},
                      {"guest_call_us", t.guestCallMicroseconds},
                      {"guest_calls_per_second", t.guestCallsPerSecond},
                      {"service_call_us", t.serviceCallMicroseconds},
                      {"service_call_target_us", target::kServiceCallUs},
                      {"device_access_us", t.deviceAccessMicroseconds}};
  }
  bool all = true;
  for (const TargetCheck& c : checkTargets(r)) {
    j["targets"].push_back({{"figure", c.figure}, {"measured", c.measured}, {"target", c.target}, {"met", c.met}});
    all = all && c.met;
  }
  // The same conjunction as the last line of the text tables, for a script that needs a single yes
  // or no.
  j["all_targets_met"] = all;
  return j;
}

}  // namespace bench
