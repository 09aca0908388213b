#include "emu/coverage/process_coverage.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace emu::coverage {

namespace {

// Never destroyed: machines held in statics may still run blocks while the
// process's other statics go away, and the exit handler reads it last.
BlockHits* hits = nullptr;

void writeAtExit() {
  const char* folder = std::getenv(kEnvironmentVariable);
  if (hits == nullptr || hits->empty() || folder == nullptr || *folder == '\0') return;
  try {
    std::filesystem::create_directories(folder);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::filesystem::path file = std::filesystem::path(folder) / fmt::format("blocks-{}-{}.json", getpid(), now);
    // Written aside and renamed, so a merge never reads half a file.
    const std::filesystem::path partial = file.string() + ".partial";
    hits->writeFile(partial);
    std::filesystem::rename(partial, file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "coverage: %s\n", e.what());
  }
}

BlockHits& create() {
  if (hits == nullptr) {
    hits = new BlockHits;
    std::atexit(writeAtExit);
  }
  return *hits;
}

}  // namespace

BlockHits* processCoverage() {
  static const bool fromEnvironment = [] {
    const char* folder = std::getenv(kEnvironmentVariable);
    return folder != nullptr && *folder != '\0';
  }();
  if (fromEnvironment) return &create();
  return hits;
}

BlockHits& enableProcessCoverage() { return create(); }

}  // namespace emu::coverage
