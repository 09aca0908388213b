// GUIDs on the host side: the UEFI layout (a 32-bit and two 16-bit
// little-endian fields, then eight bytes), the registry form, and the names
// of the GUIDs this board knows.
#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/layout.h"

namespace emu {

class Machine;

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  static constexpr std::size_t kSize = 16;

  static constexpr Guid from(const board::GuidValue& g) {
    return Guid{g.data1, g.data2, g.data3,
                {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]}};
  }
  static Guid fromBytes(std::span<const std::uint8_t> bytes);  // at least 16 bytes
  // "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B" (either case); nullopt when malformed.
  static std::optional<Guid> parse(std::string_view text);

  std::array<std::uint8_t, kSize> bytes() const;
  std::string toString() const;  // registry form, upper case

  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;
};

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
