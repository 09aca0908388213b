// What `boardemu boot --coverage FILE` adds to a boot: the debug companions
// checked before it, the lcov tracefile of its blocks after it.
#pragma once
#include <filesystem>

#include "emu/coverage/block_hits.hpp"

namespace emu::cli {

// Throws ImageError naming the first image of `imageDir` without its companion.
void requireCompanions(const std::filesystem::path& imageDir);
void writeBootCoverage(const std::filesystem::path& out, const coverage::BlockHits& hits,
                       const std::filesystem::path& imageDir);

}  // namespace emu::cli
