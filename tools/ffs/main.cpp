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
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "ffs_file.hpp"
#include "file_io.hpp"
#include "insert.hpp"
#include "module_files.hpp"
#include "rebase.hpp"
#include "report.hpp"
#include "volume.hpp"

namespace {

using namespace fwfs;

// The file a failure is reported against.
std::string g_current;

std::vector<std::uint8_t> load(const std::string& path) {
  g_current = path;
  return readWholeFile(path);
}

std::uint64_t parseAddress(const std::string& text, const char* what) {
  std::size_t used = 0;
  std::uint64_t v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || text[0] == '-') {
    throw Error(fmt::format("{} '{}' is not a number (decimal, or hex with 0x)", what, text));
  }
  return v;
}

ModuleInfo moduleFor(const std::string& input, const std::string& name, const std::string& guid, ModuleKind kind) {
  ModuleInfo m;
  m.name = name.empty() ? std::filesystem::path(input).stem().string() : name;
  m.kind = kind;
  const auto known = boardModule(m.name);
  if (known) {
    if (known->kind != kind) {
      throw Error(fmt::format("{} is a {} module", m.name, known->kind == ModuleKind::Peim ? "PEIM" : "driver"));
    }
    m.file = known->file;
  }
  if (!guid.empty()) {
    const Guid g = parseGuid(guid);
    if (known && g != m.file) {
      throw Error(fmt::format("{} has the fixed file GUID {}, not {}", m.name, m.file.str(), g.str()));
    }
    m.file = g;
  } else if (!known) {
    throw Error(fmt::format("module {} is not one of the board's (BoardPei, BoardDxe): give its --guid", m.name));
  }
  return m;
}

// One line for a usage error, naming the word at fault, and exit status 2.
int usageError(const CLI::App& app, const CLI::ParseError& error) {
  const std::vector<CLI::App*> given = app.get_subcommands();
  const CLI::App* command = given.empty() ? nullptr : given.front();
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
    what = "no command given";
    commands = "commands: ";
  }
  if (!commands.empty()) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
    commands += fmt::format("{}; ", fmt::join(names, ", "));
  }
  const std::string prefix = command ? command->get_name() + ": " : "";
  const std::string help = command ? "ffs-tool " + command->get_name() : "ffs-tool";
  std::fprintf(stderr, "ffs-tool: %s%s (%ssee %s --help)\n", prefix.c_str(), what.c_str(), commands.c_str(), help.c_str());
  return 2;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Firmware files (FFS) for a platform build: module files, binary INF files, rebasing, volumes.",
               "ffs-tool"};
  app.set_version_flag("--version", "ffs-tool " BOARDFW_VERSION, "print the version and exit");

  std::string input, output, name, guid, depexOut, address, volumeBase;
  std::vector<std::string> files, apriori;
  std::size_t blockSize = 0x1000;

  CLI::App* peim = app.add_subcommand("peim", "PEIM file from a TE image");
  peim->add_option("te", input, "TE image")->required();
  peim->add_option("-o,--output", output, "FFS file to write")->required();
  peim->add_option("--name", name, "module name (default: the image's base name)");
  peim->add_option("--guid", guid, "file GUID (the board's modules have their own)");
  peim->add_option("--depex-out", depexOut, "also write the dependency expression, for the binary INF");

  CLI::App* driver = app.add_subcommand("driver", "DRIVER file from a PE32 or PE32+ image");
  driver->add_option("pe32", input, "PE32 or PE32+ image")->required();
  driver->add_option("-o,--output", output, "FFS file to write")->required();
  driver->add_option("--name", name, "module name (default: the image's base name)");
  driver->add_option("--guid", guid, "file GUID (the board's modules have their own)");

  CLI::App* inf = app.add_subcommand("inf", "binary INF file of one of the board's modules");
  inf->add_option("--name", name, "BoardPei or BoardDxe")->required();
  inf->add_option("-o,--output", output, "INF file to write")->required();

  CLI::App* rebase = app.add_subcommand("rebase", "rebase an image so that its first byte executes at an address");
  rebase->add_option("image", input, "TE, PE32 or PE32+ image")->required();
  rebase->add_option("-o,--output", output, "image to write")->required();
  rebase->add_option("--address", address, "address of the image's first byte")->required();

  CLI::App* volume = app.add_subcommand("volume", "minimal FFS2 firmware volume around files");
  volume->add_option("files", files, "FFS files, in order")->required();
  volume->add_option("-o,--output", output, "volume to write")->required();
  volume->add_option("--block-size", blockSize, "block size (a power of two)");

  CLI::App* list = app.add_subcommand("list", "print the volumes, files and sections of a firmware file");
  list->add_option("file", input, "flash image, volume or FFS file")->required();

  CLI::App* insert = app.add_subcommand("insert", "insert PEIM files into the PEI volume of a firmware image");
  insert->add_option("image", input, "firmware image")->required();
  insert->add_option("files", files, "PEIM files, in the order they go into the volume")->required();
  insert->add_option("-o,--output", output, "firmware image to write")->required();
  insert->add_option("--apriori", apriori,
                     "one of the files, to be dispatched before memory is installed: added to the end of the "
                     "a-priori list, in the order of the files")
      ->allow_extra_args(false);  // one file per --apriori
  insert->add_option("--volume-base", volumeBase, "address the PEI volume runs at (default: from its images)");

  try {
    app.parse(argc, argv);
    // Checked here rather than by CLI11, which would not name an unknown command.
    if (app.get_subcommands().empty()) throw CLI::RequiredError("a command");
  } catch (const CLI::Success& e) {  // --help or --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(app, e);
  }

  try {
    if (peim->parsed()) {
      const std::vector<std::uint8_t> te = load(input);
      const ModuleInfo m = moduleFor(input, name, guid, ModuleKind::Peim);
      const Buffer depex = alwaysTrueDepex();
      const Buffer file = makePeimFile(m, te, depex);
      g_current = output;
      writeWholeFile(output, file);
      if (!depexOut.empty()) {
        g_current = depexOut;
        writeWholeFile(depexOut, depex);
      }
    } else if (driver->parsed()) {
      const std::vector<std::uint8_t> pe = load(input);
      const ModuleInfo m = moduleFor(input, name, guid, ModuleKind::Driver);
      const Buffer file = makeDriverFile(m, pe);
      g_current = output;
      writeWholeFile(output, file);
    } else if (inf->parsed()) {
      g_current = name;
      const auto m = boardModule(name);
      if (!m) throw Error(fmt::format("module {} is not one of the board's (BoardPei, BoardDxe)", name));
      g_current = output;
      writeWholeFile(output, makeBinaryInf(*m));
    } else if (rebase->parsed()) {
      std::vector<std::uint8_t> image = load(input);
      const std::uint64_t at = parseAddress(address, "address");
      rebaseImage(image, at);
      g_current = output;
      writeWholeFile(output, image);
    } else if (volume->parsed()) {
      if (blockSize == 0 || (blockSize & (blockSize - 1)) != 0 || blockSize < 8) {
        throw Error(fmt::format("block size {} is not a power of two of at least 8", blockSize));
      }
      std::vector<Buffer> contents;
      for (const std::string& f : files) {
        contents.push_back(load(f));
        const FileView v = parseFile(contents.back(), 0);
        if (v.size != contents.back().size()) {
          throw Error(fmt::format("holds {:#x} bytes, its file header says {:#x}", contents.back().size(), v.size));
        }
      }
      g_current = output;
      writeWholeFile(output, makeVolume(contents, blockSize));
    } else if (list->parsed()) {
      const std::vector<std::uint8_t> data = load(input);
      const Listing l = listFirmware(data);
      for (const std::string& line : l.lines) fmt::print("{}\n", line);
      if (!l.problems.empty()) {
        throw Error(fmt::format("{} problem{}, the first: {}", l.problems.size(), l.problems.size() == 1 ? "" : "s",
                                l.problems.front()));
      }
    } else if (insert->parsed()) {
      const std::vector<std::uint8_t> image = load(input);
      InsertOptions options;
      if (!volumeBase.empty()) options.volumeBase = parseAddress(volumeBase, "volume base");
      std::vector<InsertFile> in;
      for (const std::string& f : files) {
        InsertFile i{f, load(f), std::find(apriori.begin(), apriori.end(), f) != apriori.end()};
        in.push_back(std::move(i));
      }
      for (const std::string& a : apriori) {
        if (std::find(files.begin(), files.end(), a) == files.end()) {
          g_current = a;
          throw Error("named by --apriori, but not among the files to insert");
        }
      }
      g_current = input;
      InsertReport report;
      const Buffer out = insertFiles(image, in, options, report);
      g_current = output;
      writeWholeFile(output, out);
      fmt::print("PEI volume {}, runs at {:#x}, reached through: {}\n", report.volume, report.volumeBase,
                 fmt::join(report.path, " / "));
      for (const PlacedFile& p : report.placed) {
        fmt::print("  {} at {:#x}, image at {:#x}{}\n", p.name.str(), p.offset, p.imageAddress,
                   p.apriori ? ", a-priori" : "");
      }
      fmt::print("  free space {:#x} -> {:#x} bytes\n", report.freeBefore, report.freeAfter);
    }
  } catch (const std::exception& e) {
    // Never leave a stale output behind a failure, nor remove an input.
    std::error_code ec;
    bool isInput = !input.empty() && std::filesystem::equivalent(input, output, ec);
    for (const std::string& f : files) isInput = isInput || std::filesystem::equivalent(f, output, ec);
    if (!output.empty() && g_current != output && !isInput) removeQuietly(output);
    std::fprintf(stderr, "ffs-tool: %s: %s\n", g_current.c_str(), e.what());
    return 1;
  }
  return 0;
}
