// The host cost of the two ways guest code reaches the emulator: one
// trapped service call (guest call, trap, host handler, result, back to the
// guest) and one hooked device access, each made by a small loop of the CPU
// probe guest, so that neither the firmware nor a model's work is in them.
#pragma once
#include <filesystem>

#include "emu/board/board.hpp"

namespace bench {

struct CallCosts {
  double serviceCallMicroseconds = 0;   // median over rounds of one no-op service call
  double deviceAccessMicroseconds = 0;  // median over rounds of one byte read of configuration space
};

// `guestDir` holds the CPU probe guest (cpu_probe64.efi).
CallCosts measureCallCosts(const emu::Board& board, const std::filesystem::path& guestDir);

}  // namespace bench
