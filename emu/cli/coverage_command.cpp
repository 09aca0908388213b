/*
 * Merges block files from many runs into one set of hits, then formats that set once as an lcov
 * tracefile. Inputs may be files or folders, and the summary goes to stderr after the tracefile is
 * written. A file that cannot be read throws out of the loop, so no tracefile is written from a
 * partial merge.
 */
#include "emu/cli/coverage_command.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "emu/coverage/lcov_report.hpp"
#include "emu/image/image_dir.hpp"

namespace emu::cli {

CoverageCommand::CoverageCommand(CLI::App& app)
    : command_(app.add_subcommand("coverage", "merge block files of runs with BOARDFW_COVERAGE=FOLDER into lcov")),
      imageDir_(defaultImageDir(BOARDFW_IMAGE_DIR).string()) {
  command_->add_option("inputs", inputs_, "block files, or folders of them (blocks-*.json)")->required();
  command_->add_option("-o,--output", output_, "the lcov tracefile to write")->required();
  command_
      ->add_option("--images", imageDir_,
                   "folder whose BoardPei.te and BoardDxe.efi are reported even if no run "
                   "reached them")
      ->capture_default_str();
}

int CoverageCommand::run() const {
  coverage::BlockHits hits;
  unsigned files = 0;
  for (const std::filesystem::path input : inputs_) {
    // A path that is not a folder is read whatever its name; the name test below applies to folder
    // entries only.
    if (!std::filesystem::is_directory(input)) {
      hits.merge(coverage::BlockHits::readFile(input));
      ++files;
      continue;
    }
    // Subfolders are not searched. In a folder, blocks-7.json is merged, while notes.json and
    // blocks-7.txt are passed over.
    for (const auto& entry : std::filesystem::directory_iterator(input)) {
      if (entry.path().extension() != ".json" || !entry.path().filename().string().starts_with("blocks-")) continue;
      hits.merge(coverage::BlockHits::readFile(entry.path()));
      ++files;
    }
  }
  const std::filesystem::path images(imageDir_);
  const coverage::LcovReport report =
      coverage::formatLcov(hits, {images / "BoardPei.te", images / "BoardDxe.efi"}, BOARDFW_SOURCE_DIR);
  coverage::writeLcovFile(output_, report);
  // Images a test made for itself (patched copies in scratch folders) have
  // no companion; their blocks cannot be placed on source lines.
  fmt::print(stderr, "boardemu coverage: {} block file(s) merged into {}", files, output_);
  if (!report.withoutCompanion.empty())
    fmt::print(stderr, "; {} image file(s) without a debug companion left out", report.withoutCompanion.size());
  fmt::print(stderr, "\n");
  return 0;
}

}  // namespace emu::cli
