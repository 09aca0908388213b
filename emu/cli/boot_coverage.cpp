/*
 * Checks for debug companions before a boot and turns the recorded blocks into an lcov file after
 * it. Both steps walk the same list of image names, so what is required beforehand matches what is
 * reported.
 */
#include "emu/cli/boot_coverage.hpp"

#include <fmt/format.h>

#include "emu/coverage/lcov_report.hpp"
#include "emu/coverage/line_table.hpp"
#include "emu/image/image.hpp"

namespace emu::cli {

namespace {
// A name added here becomes both a required companion and a reported image.
constexpr const char* kImages[] = {"BoardPei.te", "BoardDxe.efi"};
}

void requireCompanions(const std::filesystem::path& imageDir) {
  for (const char* name : kImages) {
    const std::filesystem::path companion = coverage::companionOf(imageDir / name);
    if (!std::filesystem::exists(companion))
      throw ImageError(fmt::format("{}: debug companion of {} missing (build it first)", companion.string(), name));
  }
}

void writeBootCoverage(const std::filesystem::path& out, const coverage::BlockHits& hits,
                       const std::filesystem::path& imageDir) {
  std::vector<std::filesystem::path> images;
  for (const char* name : kImages) images.push_back(imageDir / name);
  coverage::writeLcovFile(out, coverage::formatLcov(hits, images, BOARDFW_SOURCE_DIR));
}

}  // namespace emu::cli
