/*
 * Registers the boot subcommand and runs one boot from the parsed options. run() first settles
 * what can fail without a boot (trace filter, board, images, companions), then sets up coverage
 * and the debugger, and only then calls bootBoard(). The resulting report feeds the exit status,
 * the output files and the printed text or JSON.
 */
#include "emu/cli/boot_command.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "emu/board/board.hpp"
#include "emu/boot/board_boot.hpp"
#include "emu/cli/boot_coverage.hpp"
#include "emu/cli/report_format.hpp"
#include "emu/cli/standard_output.hpp"
#include "emu/coverage/process_coverage.hpp"
#include "emu/gdb/boot_debugger.hpp"
#include "emu/image/image.hpp"
#include "emu/image/image_dir.hpp"
#include "emu/model/smbios_dump_writer.hpp"

namespace emu::cli {

BootCommand::BootCommand(CLI::App& app)
    : command_(app.add_subcommand("boot", "run PEI, then the board's DXE steps")),
      imageDir_(defaultImageDir(BOARDFW_IMAGE_DIR).string()) {
  command_->add_option("--board", boardFile_, "board description file (TOML); the built-in default board when absent");
  command_->add_option("--images", imageDir_, "folder with BoardPei.te, BoardDxe.efi and their map files")
      ->capture_default_str();
  command_->add_flag("--trace", trace_, "also print every service call and device access in order");
  command_->add_flag("--json", json_, "print the report as one JSON document");
  command_->add_option("--smbios-out", smbiosOut_,
                       "write the SMBIOS table as it stands after the boot, as `dmidecode --dump-bin` does "
                       "(for `dmidecode --from-dump FILE`)");
  command_->add_option("--trace-filter", traceFilter_,
                       "trace only these, comma-separated (implies --trace): service or interface names, calls, "
                       "devices, gpio, lane, lpc, bridge, i210, unclaimed");
  command_
      ->add_option("--gdb", gdbPort_,
                   "serve the GDB remote protocol on 127.0.0.1:PORT (0: a free port, named on stderr) and wait "
                   "for gdb before the first instruction of the phase's entry point")
      ->check(CLI::Range(0, 65535));
  command_->add_option("--gdb-phase", gdbPhase_, "the phase gdb debugs (the other runs freely)")
      ->check(CLI::IsMember({"pei", "dxe"}))
      ->capture_default_str();
  command_->add_option("--coverage", coverageOut_,
                       "write the source lines and functions of both images that the boot ran as an lcov "
                       "tracefile (needs the debug companions beside the images)");
}

int BootCommand::run() const {
  std::optional<TraceFilter> filter;
  // Asks whether the option was given, not whether its text is empty, so it works without --trace
  // and takes precedence when both are given. With --trace alone the filter is
  // default-constructed; with neither it stays nullopt and the report has no trace.
  if (command_->count("--trace-filter") != 0)
    filter = TraceFilter::parse(traceFilter_);
  else if (trace_)
    filter.emplace();
  Board board = boardFile_.empty() ? defaultBoard() : loadBoardFile(boardFile_);
  for (const char* name : {"BoardPei.te", "BoardDxe.efi"}) {
    const std::filesystem::path image = std::filesystem::path(imageDir_) / name;
    if (!std::filesystem::exists(image))
      throw ImageError(fmt::format("{}: image missing (build it first)", image.string()));
  }
  // Fails here rather than after a complete boot whose blocks could not be placed on source lines.
  if (!coverageOut_.empty()) requireCompanions(imageDir_);
  // Enabled before bootBoard() so that the boot's blocks are recorded. A null pointer means no
  // coverage was asked for and is tested again after the boot.
  coverage::BlockHits* hits = coverageOut_.empty() ? nullptr : &coverage::enableProcessCoverage();
  BootOptions options{imageDir_, {}};
  std::optional<gdb::BootDebugger> debugger;
  // Port 0 is a valid request for a free port, so only the negative default means no debugger. The
  // option's range check keeps the cast to 16 bits lossless.
  if (gdbPort_ >= 0) {
    debugger.emplace(static_cast<std::uint16_t>(gdbPort_), gdbPhase_ == "pei");
    // The hook holds references to locals, so the debugger must stay declared outside this block
    // and outlive bootBoard().
    options.beforePhase = [&](BootPhase phase, Machine& machine, const LoadedImage& image) {
      return debugger->attach(phase == BootPhase::Dxe, machine, image);
    };
  }
  const BootReport report = bootBoard(board, options);
  // The debugger is told the same status that run() returns below: 1 for a failed boot, else 0.
  if (debugger) debugger->finish(report.failed() ? 1 : 0);
  // The files first: a command that fails prints no report of its own.
  if (!smbiosOut_.empty()) writeSmbiosDumpFile(smbiosOut_, report.smbiosTable);
  if (hits != nullptr) writeBootCoverage(coverageOut_, *hits, imageDir_);
  writeStandardOutput(json_ ? formatReportJson(report, filter) : formatReportText(report, filter));
  return report.failed() ? 1 : 0;
}

}  // namespace emu::cli
