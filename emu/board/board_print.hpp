// A board written out as a board file: every fact of the board explicit (no
// base, no value left to a default), so that the text, loaded again, gives
// the same board. What `boardemu board --print` shows.
#pragma once
#include <string>

#include "emu/board/board.hpp"

namespace emu {

std::string boardToToml(const Board& board);

}  // namespace emu
