#include "emu/cli/boot_command.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "emu/board/board.hpp"
#include "emu/cli/report_format.hpp"
#include "emu/cli/standard_output.hpp"
#include "emu/image/image.hpp"
#include "emu/image/image_dir.hpp"
#include "emu/boot/board_boot.hpp"
#include "emu/model/smbios_dump_writer.hpp"

namespace emu::cli {

BootCommand::BootCommand(CLI::App& app)
    : command_(app.add_subcommand("boot", "run PEI, then the board's DXE steps")), imageDir_(defaultImageDir(BOARDFW_IMAGE_DIR).string()) {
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
}

int BootCommand::run() const {
  std::optional<TraceFilter> filter;
  if (command_->count("--trace-filter") != 0)
    filter = TraceFilter::parse(traceFilter_);
  else if (trace_)
    filter.emplace();
  Board board = boardFile_.empty() ? defaultBoard() : loadBoardFile(boardFile_);
  for (const char* name : {"BoardPei.te", "BoardDxe.efi"}) {
    const std::filesystem::path image = std::filesystem::path(imageDir_) / name;
    if (!std::filesystem::exists(image)) throw ImageError(fmt::format("{}: image missing (build it first)", image.string()));
  }
  const BootReport report = bootBoard(board, {imageDir_});
  // The file first: a command that fails prints no report of its own.
  if (!smbiosOut_.empty()) writeSmbiosDumpFile(smbiosOut_, report.smbiosTable);
  writeStandardOutput(json_ ? formatReportJson(report, filter) : formatReportText(report, filter));
  return report.failed() ? 1 : 0;
}

}  // namespace emu::cli
