// ffs-tool: firmware files for a platform build.
//
//   ffs-tool peim BoardPei.te -o BoardPei.ffs [--name N] [--guid G] [--depex-out BoardPei.depex]
//   ffs-tool driver BoardDxe.efi -o BoardDxe.ffs [--name N] [--guid G]
//   ffs-tool inf --name BoardPei -o BoardPei.inf
//   ffs-tool rebase IMAGE -o OUT --address A
//   ffs-tool volume FILE.ffs... -o OUT.fv [--block-size N]
//   ffs-tool list FILE
//   ffs-tool insert IMAGE FILE.ffs... -o OUT [--apriori FILE.ffs]... [--volume-base A]
//
// The board's modules (BoardPei, BoardDxe) carry their fixed file GUIDs;
// other modules need --guid. Errors: one line "ffs-tool: FILE: reason" on
// stderr, exit status 1, no output file left behind. A usage error (an
// unknown command or option, a missing argument) is one line naming the word
// at fault, exit status 2. --version prints the project's version.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "command_line.hpp"
#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Firmware files (FFS) for a platform build: module files, binary INF files, rebasing, volumes.",
               "ffs-tool"};
  app.set_version_flag("--version", "ffs-tool " BOARDFW_VERSION, "print the version and exit");
  fwfs::Arguments args;
  const std::vector<fwfs::Command> commands = fwfs::addCommands(app, args);

  try {
    app.parse(argc, argv);
    // Checked here rather than by CLI11, which would not name an unknown command.
    if (app.get_subcommands().empty()) throw CLI::RequiredError("a command");
  } catch (const CLI::Success& e) {  // --help or --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return fwfs::usageError(app, e);
  }

  fwfs::Job job;
  try {
    for (const fwfs::Command& c : commands)
      if (c.app->parsed()) c.run(args, job);
  } catch (const std::exception& e) {
    fwfs::discardOutput(args, job);
    std::fprintf(stderr, "ffs-tool: %s: %s\n", job.current().c_str(), e.what());
    return 1;
  }
  return 0;
}
