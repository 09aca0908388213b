// ffs-tool's command line (CLI11): its commands and options, and the one
// line a usage error gets.
#pragma once
#include <CLI/CLI.hpp>

#include "commands.hpp"

namespace fwfs {

// The command that was chosen and how to run it.
struct Command {
  CLI::App* app;
  void (*run)(const Arguments&, Job&);
};

// Adds every command to `app`, each filling `args` when it is parsed.
std::vector<Command> addCommands(CLI::App& app, Arguments& args);

// One line for a usage error, naming the word at fault; returns exit status 2.
int usageError(const CLI::App& app, const CLI::ParseError& error);

}  // namespace fwfs
