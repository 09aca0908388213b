// boardemu: boots the built images on an emulated board and reports what the
// firmware did.
#include <cstdio>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "board/board.hpp"
#include "board/board_print.hpp"
#include "cli/report_format.hpp"
#include "emu/image/image.hpp"
#include "platform/board_boot.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Boots BoardPei and BoardDxe on an emulated board and reports what they did."};
  app.require_subcommand(1);
  CLI::App* boot = app.add_subcommand("boot", "run PEI, then the board's DXE steps");
  std::string boardFile;
  std::string imageDir = BOARDFW_IMAGE_DIR;
  bool trace = false;
  bool json = false;
  boot->add_option("--board", boardFile, "board description file (TOML); the built-in default board when absent");
  boot->add_option("--images", imageDir, "folder with BoardPei.te, BoardDxe.efi and their map files")
      ->capture_default_str();
  boot->add_flag("--trace", trace, "also print every service call and device access in order");
  boot->add_flag("--json", json, "print the report as one JSON document");
  CLI::App* boardCommand = app.add_subcommand("board", "check a board file; with --print, write the board it gives as TOML");
  bool print = false;
  boardCommand->add_option("--board", boardFile, "board description file (TOML); the built-in default board when absent");
  boardCommand->add_flag("--print", print, "print the resolved board (bases laid in, every value explicit) as a board file");
  CLI11_PARSE(app, argc, argv);

  try {
    emu::Board board = boardFile.empty() ? emu::defaultBoard() : emu::loadBoardFile(boardFile);
    if (boardCommand->parsed()) {
      if (print) fmt::print("{}", emu::boardToToml(board));
      return 0;
    }
    for (const char* name : {"BoardPei.te", "BoardDxe.efi"})
      if (!std::filesystem::exists(std::filesystem::path(imageDir) / name))
        throw emu::ImageError(fmt::format("{}: image missing (build it first)", (std::filesystem::path(imageDir) / name).string()));
    emu::BootReport report = emu::bootBoard(board, {imageDir});
    std::string out = json ? emu::formatReportJson(report, trace) : emu::formatReportText(report, trace);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return report.failed() ? 1 : 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "boardemu: {}\n", e.what());
    return 2;
  }
}
