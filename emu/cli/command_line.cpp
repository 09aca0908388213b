#include "emu/cli/command_line.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace emu::cli {

namespace {

// The command given (the program, or one of its subcommands) that holds the
// first word nothing took, with that word.
struct Leftover {
  const CLI::App* command = nullptr;
  std::string word;
};

std::optional<Leftover> firstLeftover(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands())
    if (std::optional<Leftover> found = firstLeftover(*sub)) return found;
  const std::vector<std::string> words = app.remaining();
  if (words.empty()) return std::nullopt;
  return Leftover{&app, words.front()};
}

// "boardemu" or "boardemu boot".
std::string commandPath(const CLI::App& command) {
  const CLI::App* parent = command.get_parent();
  return parent == nullptr ? command.get_name() : commandPath(*parent) + " " + command.get_name();
}

std::string commandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return fmt::format("{}", fmt::join(names, ", "));
}

// The innermost command given, for the pointer to its --help.
const CLI::App& innermost(const CLI::App& app) {
  const std::vector<CLI::App*> given = app.get_subcommands();
  return given.empty() ? app : innermost(*given.front());
}

// One line: the program, what is wrong, and where to read more (after a list
// of the commands when one is missing or unknown).
int usageError(const CLI::App& app, const CLI::App& command, const std::string& what, bool listCommands = false) {
  const std::string commands = listCommands ? fmt::format("commands: {}; ", commandNames(command)) : "";
  fmt::print(stderr, "{}: {} ({}see {} --help)\n", app.get_name(), what, commands, commandPath(command));
  return kUsageError;
}

}  // namespace

std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help or --version
    return app.exit(e);
  } catch (const CLI::ExtrasError&) {
    const std::optional<Leftover> left = firstLeftover(app);
    if (!left) return usageError(app, app, "unexpected arguments");
    const CLI::App& at = *left->command;
    const bool takesCommand = !commandNames(at).empty() && at.get_subcommands().empty();
    std::string what;
    if (left->word.starts_with('-'))
      what = fmt::format("unknown option '{}'", left->word);
    else if (takesCommand)
      what = fmt::format("unknown command '{}'", left->word);
    else
      what = fmt::format("unexpected argument '{}'", left->word);
    if (&at != &app) what = fmt::format("{}: {}", at.get_name(), what);
    return usageError(app, at, what, takesCommand && !left->word.starts_with('-'));
  } catch (const CLI::ParseError& e) {
    const CLI::App& at = innermost(app);
    return usageError(app, at, &at == &app ? e.what() : fmt::format("{}: {}", at.get_name(), e.what()));
  }
  if (app.get_subcommands().empty()) return usageError(app, app, "no command given", true);
  return std::nullopt;
}

}  // namespace emu::cli
