// `boardemu board`: checks a board file and, when asked, prints the board it
// gives (its bases laid in) as a board file.
#pragma once
#include <string>

#include <CLI/CLI.hpp>

namespace emu::cli {

class BoardCommand {
 public:
  // Adds the subcommand and its options to `app`.
  explicit BoardCommand(CLI::App& app);
  bool given() const { return command_->parsed(); }
  // Exit status 0; throws on a bad board file and when the output cannot be
  // written.
  int run() const;

 private:
  CLI::App* command_;
  std::string boardFile_;
  bool print_ = false;
};

}  // namespace emu::cli
