// Board files: any text is either a board that the emulator can build, or
// a BoardError of one line naming the file where the fault stands (the
// input, or a board file its base chain reached). Nothing else may escape
// the reader; a board it accepts must build its hardware without a fault
// and, written out as a board file, read back to the same board.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "emu/board/board.hpp"
#include "emu/board/board_print.hpp"
#include "emu/board/hardware.hpp"
#include "emu/board/quoting.hpp"
#include "emu/log.hpp"
#include "finding.hpp"
#include "scratch_file.hpp"

using emu::fuzz::finding;
using emu::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  emu::Board board;
  try {
    // Dump paths resolve inside an empty private directory.
    board = emu::parseBoard(text, "fuzz.toml", emu::fuzz::scratchDir());
  } catch (const emu::BoardError& e) {
    const std::string message = e.what();
    require(message.find_first_of("\n\r") == std::string::npos, "board error of more than one line: " + message);
    const bool inBase = e.file() != "fuzz.toml" && text.find("base") != std::string_view::npos;
    require(message.starts_with((inBase ? emu::escaped(e.file()) : "fuzz.toml") + ":"),
            "board error that does not name the file: " + message);
    return 0;
  } catch (const std::exception& e) {
    finding(std::string("board reader let through ") + typeid(e).name() + ": " + e.what());
  }
  try {
    emu::EventLog log;
    (void)emu::buildHardware(board, log);
  } catch (const std::exception& e) {
    finding(std::string("accepted board cannot be built: ") + e.what());
  }
  // Written out as a board file, it reads back to a board that writes out the same.
  const std::string printed = emu::boardToToml(board);
  try {
    const emu::Board again = emu::parseBoard(printed, "printed.toml", emu::fuzz::scratchDir());
    require(emu::boardToToml(again) == printed, "printed board reads back to another board: " + emu::escaped(printed));
  } catch (const emu::BoardError& e) {
    finding(std::string("printed board does not load: ") + e.what());
  }
  return 0;
}
