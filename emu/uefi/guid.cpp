/*
 * Translates GUIDs between guest memory, the host type and readable names. Reading and placing
 * both move Guid::kSize raw bytes through the machine.
 */
#include "emu/uefi/guid.hpp"

#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "emu/cpu/machine.hpp"

namespace emu {

std::string guidName(const Guid& guid) {
  // Pairs the board's constants with their names; the lookup converts each to Guid before
  // comparing.
  static constexpr std::pair<const board::GuidValue*, const char*> kNames[] = {
      {&board::kBoardHookProtocolGuid, "BoardHookProtocol"},
      {&board::kBoardHookPpiGuid, "BoardHookPpi"},
      {&board::kSetupStringProtocolGuid, "SetupStringProtocol"},
      {&board::kFixupTriggerProtocolGuid, "FixupTriggerProtocol"},
      {&board::kSmbiosEditProtocolGuid, "SmbiosEditProtocol"},
      {&board::kPortLocatorProtocolGuid, "PortLocatorProtocol"},
      {&board::kBoardSettingsPpiGuid, "BoardSettingsPpi"},
      {&board::kReadyToBootGroupGuid, "ReadyToBoot"},
  };
  for (const auto& [value, name] : kNames)
    if (Guid::from(*value) == guid) return name;
  return guid.str();
}

Guid readGuid(Machine& machine, std::uint64_t address) { return Guid::fromBytes(machine.read(address, Guid::kSize)); }

std::uint64_t placeGuid(Machine& machine, const Guid& guid) {
  // Aligned to 8 bytes. Each call allocates afresh, so placing the same GUID twice yields two
  // copies.
  const std::uint64_t address = machine.allocateTable(Guid::kSize, 8);
  machine.write(address, guid.bytes);
  return address;
}

}  // namespace emu
