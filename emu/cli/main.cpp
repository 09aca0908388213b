// boardemu: boots the built images on an emulated board and reports what the
// firmware did. Each command is an object that adds itself to the command
// line and runs when it is the one given.
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "emu/cli/board_command.hpp"
#include "emu/cli/boot_command.hpp"
#include "emu/cli/command_line.hpp"
#include "emu/cli/coverage_command.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Boots BoardPei and BoardDxe on an emulated board and reports what they did.", "boardemu"};
  app.set_version_flag("--version", "boardemu " BOARDFW_VERSION, "print the version and exit");
  const emu::cli::BootCommand boot(app);
  const emu::cli::BoardCommand board(app);
  const emu::cli::CoverageCommand coverage(app);
  if (const std::optional<int> done = emu::cli::parseCommandLine(app, argc, argv)) return *done;

  try {
    if (boot.given()) return boot.run();
    if (board.given()) return board.run();
    if (coverage.given()) return coverage.run();
  } catch (const std::exception& e) {
    // A bad board file or image, or an output that could not be written.
    fmt::print(stderr, "boardemu: {}\n", e.what());
    return 2;
  }
  return emu::cli::kUsageError;  // parseCommandLine lets no other case through
}
