/*
 * Builds a guest table whose one filled slot traps to the host, where each call is recorded with
 * the stack words its caller pops and answered with 0 or an injected status. The trap captures
 * this object, so it must stay in place while the guest can call it.
 */
#include "emu/platform/board_settings_ppi.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "board/layout.h"

namespace emu {

static_assert(BoardSettingsPpi::kSetOffset == board::kBoardSettingsSetOffset);

unsigned callerStackWords(Machine& machine, std::uint64_t returnAddress) {
  // The machine's disassembler: opening one per call cost a fifth of a boot.
  const std::string first = machine.instructionAt(returnAddress);
  unsigned bytes = 0;
  if (std::sscanf(first.c_str(), "add esp, %i", &bytes) == 1) return bytes / 4;
  return 0;
}

BoardSettingsPpi::BoardSettingsPpi(Machine& machine) {
  address_ = machine.allocateTable(kSize);
  machine.writePointer(
      address_ + kSetOffset, machine.addTrap(std::string(trap::kSetBoardSetting), 2, [this, &machine](TrapCall& call) {
        BoardSettingCall c{static_cast<std::uint32_t>(call.args[0]), static_cast<std::uint32_t>(call.args[1]),
                           callerStackWords(machine, call.returnAddress), call.returnAddress};
        call.detail = fmt::format("setting {} record 0x{:08X} ({} stack words)", c.number, c.record, c.stackWords);
        calls_.push_back(c);
        // The call is already in the list, so its size is this call's 1-based ordinal; the default
        // failOrdinal_ of 0 never matches.
        return calls_.size() == failOrdinal_ ? failStatus_ : 0u;
      }));
}

}  // namespace emu
