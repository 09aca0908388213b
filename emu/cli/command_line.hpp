// The command-line conventions of boardemu: --help and --version print and
// exit 0; a usage error (an unknown command or option, a missing value, no
// command at all) is one line on stderr that names the word at fault, and
// exit status 2.
#pragma once
#include <optional>

#include <CLI/CLI.hpp>

namespace emu::cli {

inline constexpr int kUsageError = 2;

// Parses the command line into `app` and its subcommands. Returns the exit
// status when nothing is left to run (help, version, a usage error), and
// nullopt when the one command given is to run.
std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv);

}  // namespace emu::cli
