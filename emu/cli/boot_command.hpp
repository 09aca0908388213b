// `boardemu boot`: boots both images on a board, prints the report and, when
// asked, writes the resulting SMBIOS table.
#pragma once
#include <string>

#include <CLI/CLI.hpp>

namespace emu::cli {

class BootCommand {
 public:
  // Adds the subcommand and its options to `app`.
  explicit BootCommand(CLI::App& app);
  bool given() const { return command_->parsed(); }
  // Exit status 0, or 1 when a guest faulted or broke a rule the emulator
  // checks. Throws on a bad board file or image and when an output cannot
  // be written.
  int run() const;

 private:
  CLI::App* command_;
  std::string boardFile_;
  std::string imageDir_;
  std::string smbiosOut_;
  std::string traceFilter_;
  int gdbPort_ = -1;  // --gdb PORT; -1 without a debugger
  std::string gdbPhase_ = "dxe";
  std::string coverageOut_;
  bool trace_ = false;
  bool json_ = false;
};

}  // namespace emu::cli
