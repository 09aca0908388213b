/*
 * Answers the guest's port lookups from a fixed map of selectors to bridge addresses, through a
 * single trap in a guest table. The trap captures this object, so the model must not move or die
 * while the guest can still call it.
 */
#include "emu/platform/port_locator_protocol.hpp"

#include <fmt/format.h>

#include "board/layout.h"

namespace emu {

static_assert(PortLocatorProtocol::kLocateOffset == board::kPortLocatorLocateOffset);

PortLocatorProtocol::PortLocatorProtocol(Machine& machine, std::map<std::uint64_t, std::uint16_t> bridges)
    : bridges_(std::move(bridges)) {
  address_ = machine.allocateTable(kSize);
  machine.writePointer(address_ + kLocateOffset,
                       machine.addTrap(std::string(trap::kLocatePort), 1, [this](TrapCall& call) -> std::uint64_t {
                         auto it = bridges_.find(call.args[0]);
                         std::uint16_t bridge = it == bridges_.end() ? kNoBridge : it->second;
                         // Unpacks bus << 8 | device << 3 | function: 0x00E1 prints as 00:1C.1,
                         // and kNoBridge as FF:1F.7.
                         call.detail = fmt::format("selector 0x{:X} -> bridge {:02X}:{:02X}.{}", call.args[0],
                                                   bridge >> 8, (bridge >> 3) & 0x1F, bridge & 7);
                         return bridge;
                       }));
}

}  // namespace emu
