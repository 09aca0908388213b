// The lcov tracefile of recorded blocks: each image's blocks mapped through
// its debug companion's line table onto the firmware's source files, with
// paths relative to the source tree. A line counts as many times as the
// most-run instruction of it; a function as many times as its entry ran.
// Files that two images share (headers) add up.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "emu/coverage/block_hits.hpp"

namespace emu::coverage {

struct LcovReport {
  std::string text;                                     // SF/FN/FNDA/FNF/FNH/DA/LF/LH/end_of_record
  std::vector<std::filesystem::path> withoutCompanion;  // recorded images that have none beside them
};

// `images`: image files to report even where `hits` has no block of theirs
// (all their lines then count 0). Files outside `sourceRoot` are left out.
LcovReport formatLcov(const BlockHits& hits, const std::vector<std::filesystem::path>& images,
                      const std::filesystem::path& sourceRoot);

// Writes the report to `path`; a failed write throws a one-line std::runtime_error.
void writeLcovFile(const std::filesystem::path& path, const LcovReport& report);

}  // namespace emu::coverage
