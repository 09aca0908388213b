// Notes for the reader of a boot report: facts of a DXE phase that explain
// why the firmware did less than a board engineer may expect (an interface
// the driver waits for installed before it registered, riser pads the
// detected series cannot read, a fix-up walk that met no End-of-Table
// record). Each is read from the log and the models; none is an error.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/boot/dxe_platform.hpp"
#include "emu/log.hpp"

namespace emu {

struct DxeLogSpan {
  std::size_t begin = 0;               // where the DXE phase begins in the log
  std::vector<std::size_t> stepBegin;  // where each step that ran began
};

std::vector<std::string> dxeNotes(const Board& board, DxePlatform& dxe, const EventLog& log, const DxeLogSpan& span,
                                  std::optional<std::uint8_t> chipsetSeries);

}  // namespace emu
