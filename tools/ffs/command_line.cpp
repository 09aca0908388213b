/*
 * Declares the tool's commands and options, and turns a failed parse into one line on stderr. The
 * options are bound to one shared Arguments, so parsing fills the fields of the command given and
 * the others keep their defaults. The caller uses the returned table to get from the parsed
 * command to the function that runs it. After a failed parse, usageError asks the same CLI::App
 * which command was reached and which words were left over.
 */
#include "command_line.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fwfs {

std::vector<Command> addCommands(CLI::App& app, Arguments& a) {
  CLI::App* peim = app.add_subcommand("peim", "PEIM file from a TE image");
  peim->add_option("te", a.input, "TE image")->required();
  peim->add_option("-o,--output", a.output, "FFS file to write")->required();
  peim->add_option("--name", a.name, "module name (default: the image's base name)");
  peim->add_option("--guid", a.guid, "file GUID (the board's modules have their own)");
  peim->add_option("--depex-out", a.depexOut, "also write the dependency expression, for the binary INF");

  CLI::App* driver = app.add_subcommand("driver", "DRIVER file from a PE32 or PE32+ image");
  driver->add_option("pe32", a.input, "PE32 or PE32+ image")->required();
  driver->add_option("-o,--output", a.output, "FFS file to write")->required();
  driver->add_option("--name", a.name, "module name (default: the image's base name)");
  driver->add_option("--guid", a.guid, "file GUID (the board's modules have their own)");

  CLI::App* inf = app.add_subcommand("inf", "binary INF file of one of the board's modules");
  inf->add_option("--name", a.name, "BoardPei or BoardDxe")->required();
  inf->add_option("-o,--output", a.output, "INF file to write")->required();

  CLI::App* rebase = app.add_subcommand("rebase", "rebase an image so that its first byte executes at an address");
  rebase->add_option("image", a.input, "TE, PE32 or PE32+ image")->required();
  rebase->add_option("-o,--output", a.output, "image to write")->required();
  rebase->add_option("--address", a.address, "address of the image's first byte")->required();

  CLI::App* volume = app.add_subcommand("volume", "minimal FFS2 firmware volume around files");
  volume->add_option("files", a.files, "FFS files, in order")->required();
  volume->add_option("-o,--output", a.output, "volume to write")->required();
  volume->add_option("--block-size", a.blockSize, "block size (a power of two)");

  CLI::App* list = app.add_subcommand("list", "print the volumes, files and sections of a firmware file");
  list->add_option("file", a.input, "flash image, volume or FFS file")->required();

  CLI::App* insert = app.add_subcommand("insert", "insert PEIM files into the PEI volume of a firmware image");
  insert->add_option("image", a.input, "firmware image")->required();
  insert->add_option("files", a.files, "PEIM files, in the order they go into the volume")->required();
  insert->add_option("-o,--output", a.output, "firmware image to write")->required();
  // A vector option in CLI11 takes as many of the following words as it can. In `--apriori a.ffs
  // b.ffs c.ffs` it would swallow b.ffs and c.ffs, which are meant for the positional `files`.
  insert
      ->add_option("--apriori", a.apriori,
                   "one of the files, to be dispatched before memory is installed: added to the end of the "
                   "a-priori list, in the order of the files")
      ->allow_extra_args(false);  // one file per --apriori
  insert->add_option("--volume-base", a.volumeBase, "address the PEI volume runs at (default: from its images)");

  // The CLI::App pointers belong to `app`, so the table must not outlive it.
  return {{peim, runPeim},     {driver, runDriver}, {inf, runInf},      {rebase, runRebase},
          {volume, runVolume}, {list, runList},     {insert, runInsert}};
}

int usageError(const CLI::App& app, const CLI::ParseError& error) {
  // Without a filter, get_subcommands returns the commands met while parsing, so the list is empty
  // when no command was reached.
  const std::vector<CLI::App*> given = app.get_subcommands();
  const CLI::App* command = given.empty() ? nullptr : given.front();
  // Either the command or the top-level app may hold the words that found no place; the command's
  // own come first.
  std::vector<std::string> left = command ? command->remaining() : std::vector<std::string>{};
  if (left.empty()) left = app.remaining();
  std::string what = error.what();
  std::string commands;
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !left.empty()) {
    const std::string& word = left.front();
    if (word.starts_with('-')) {
      what = fmt::format("unknown option '{}'", word);
    } else if (command == nullptr) {
      what = fmt::format("unknown command '{}'", word);
      commands = "commands: ";
    } else {
      what = fmt::format("unexpected argument '{}'", word);
    }
  } else if (command == nullptr && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    // A RequiredError before any command was reached is reported as the missing command. Once
    // there is a command, CLI11's own text is kept, for instance for a missing --output.
    what = "no command given";
    commands = "commands: ";
  }
  if (!commands.empty()) {
    std::vector<std::string> names;
    // A filter that accepts everything yields the declared commands instead of the parsed ones.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      names.push_back(sub->get_name());
    commands += fmt::format("{}; ", fmt::join(names, ", "));
  }
  const std::string prefix = command ? command->get_name() + ": " : "";
  const std::string help = command ? "ffs-tool " + command->get_name() : "ffs-tool";
  // `list a b` prints "ffs-tool: list: unexpected argument 'b' (see ffs-tool list --help)", while
  // an unknown first word also gets the list of commands in the parentheses.
  std::fprintf(stderr, "ffs-tool: %s%s (%ssee %s --help)\n", prefix.c_str(), what.c_str(), commands.c_str(),
               help.c_str());
  return 2;
}

}  // namespace fwfs
