// GUIDs in the emulator: the shared GUID type (common/guid.hpp), the names
// of the GUIDs this board knows, and GUIDs in guest memory.
#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/layout.h"
#include "common/guid.hpp"

namespace emu {

class Machine;

using Guid = common::Guid;

// The board's name for a GUID ("FixupTriggerProtocol", "ReadyToBoot", ...),
// or its registry form when it has none.
std::string guidName(const Guid& guid);

// A GUID in guest memory.
Guid readGuid(Machine& machine, std::uint64_t address);
// Copies a GUID into the tables region and returns its address.
std::uint64_t placeGuid(Machine& machine, const Guid& guid);

namespace guids {
inline constexpr Guid kReadyToBoot = Guid::from(board::kReadyToBootGroupGuid);
}  // namespace guids

}  // namespace emu
