// `boardemu coverage`: merges the block files that runs with
// BOARDFW_COVERAGE=FOLDER left there into one lcov tracefile, through the
// debug companions beside the images they name.
#pragma once
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace emu::cli {

class CoverageCommand {
 public:
  // Adds the subcommand and its options to `app`.
  explicit CoverageCommand(CLI::App& app);
  bool given() const { return command_->parsed(); }
  // Exit status 0; throws on an unreadable block file or companion and when
  // the tracefile cannot be written.
  int run() const;

 private:
  CLI::App* command_;
  std::vector<std::string> inputs_;
  std::string output_;
  std::string imageDir_;
};

}  // namespace emu::cli
