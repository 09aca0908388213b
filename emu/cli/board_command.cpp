/*
 * Registers the board subcommand and its two options, then resolves the board from the named file
 * or the built-in default. Loading is the whole check: a bad file throws, and a good one prints
 * nothing without --print.
 */
#include "emu/cli/board_command.hpp"

#include "emu/board/board.hpp"
#include "emu/board/board_print.hpp"
#include "emu/cli/standard_output.hpp"

namespace emu::cli {

BoardCommand::BoardCommand(CLI::App& app)
    : command_(app.add_subcommand("board", "check a board file; with --print, write the board it gives as TOML")) {
  command_->add_option("--board", boardFile_, "board description file (TOML); the built-in default board when absent");
  command_->add_flag("--print", print_,
                     "print the resolved board (bases laid in, every value explicit) as a board file");
}

int BoardCommand::run() const {
  const Board board = boardFile_.empty() ? defaultBoard() : loadBoardFile(boardFile_);
  if (print_) writeStandardOutput(boardToToml(board));
  return 0;
}

}  // namespace emu::cli
